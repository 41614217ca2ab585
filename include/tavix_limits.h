/*
 * The ranges of the Tavix functions' arguments that the command-line tool
 * and the bindings accept. The library itself takes any 32-bit value and
 * keeps the bits it sends (the low 8 or 16); a caller that checks against
 * these ranges refuses a value instead of having it cut.
 *
 * One line per bound, "#define TAVIX_<ARGUMENT>_<MIN|MAX> <decimal>": the
 * Python binding reads this file as it stands.
 */
#ifndef TAVIX_LIMITS_H
#define TAVIX_LIMITS_H

/* Port number, as Tavix_ComIni takes it ("COM<port>"). */
#define TAVIX_PORT_MIN 1
#define TAVIX_PORT_MAX 255
/* Baud rate. */
#define TAVIX_BAUD_MIN 1
#define TAVIX_BAUD_MAX 2147483647
/* Device id, as Tavix_Info reports it and Tavix_FCom looks for it. */
#define TAVIX_DEVICE_ID_MIN 0
#define TAVIX_DEVICE_ID_MAX 65535
/* Analog input and output channel. */
#define TAVIX_CHANNEL_MIN 0
#define TAVIX_CHANNEL_MAX 255
/* Setting byte sent with a conversion or an output value. */
#define TAVIX_SETTING_MIN 0
#define TAVIX_SETTING_MAX 255
/* Tavix_AD's flag: 1 adds bit 7 to the setting byte. */
#define TAVIX_FLAG_MIN 0
#define TAVIX_FLAG_MAX 1
/* Tavix_AD's count. */
#define TAVIX_COUNT_MIN 0
#define TAVIX_COUNT_MAX 100
/* Input range of Tavix_ADV: 0: 0..5 V, 1: 0..10 V, 2: -5..+5 V,
 * 3: -10..+10 V. */
#define TAVIX_RANGE_MIN 0
#define TAVIX_RANGE_MAX 3
/* Input code, as Tavix_AD returns it and Tavix_ADV takes it. */
#define TAVIX_CODE_MIN 0
#define TAVIX_CODE_MAX 65535
/* Analog output value, EEPROM word value. */
#define TAVIX_VALUE_MIN 0
#define TAVIX_VALUE_MAX 65535
/* Digital output bits of Tavix_DO. */
#define TAVIX_OUTPUTS_MIN 0
#define TAVIX_OUTPUTS_MAX 255
/* EEPROM word address. */
#define TAVIX_ADDRESS_MIN 0
#define TAVIX_ADDRESS_MAX 65535

#endif /* TAVIX_LIMITS_H */
