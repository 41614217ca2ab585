/*
 * Tavix: host-side driver for the Tavix data-acquisition and control device
 * on a serial (COM) port.
 *
 * Every device function runs one request/reply exchange on an open port and
 * returns:
 *   0 or a value from 0 to 65535  success,
 *   TAVIX_ERR_LINK (-1)           the link failed: the port could not be used,
 *                                 nothing answered, or the reply was
 *                                 incomplete or did not verify,
 *   TAVIX_ERR_REFUSED (-2)        the device refused the command.
 *
 * A device function on a port where nothing answers returns -1 about 1.6 s
 * after the call. Calls on different ports may run at the same time; calls on
 * one port must not overlap.
 *
 * What the protocol cannot protect against:
 *   - A reply that arrives after its command timed out can be taken for the
 *     reply to the next command: a reply carries no command code, and the
 *     discard before each command frame removes only what arrived before it.
 *   - The refusal marker (a length byte of 0xFF) is not covered by the
 *     checksum: random line noise in place of a reply reads as a refusal (-2)
 *     about once in 256 replies (0.4 %), and passes the 8-bit checksum as a
 *     success about 5 times in 65536 (a length byte of 0 to 4 and a checksum
 *     that matches by chance).
 *   - A handle is an integer: a stale one (closed, and its number reused)
 *     that now names another serial port still gets the command frame. One
 *     that names anything else, a file or a pipe, gets nothing: the device
 *     function returns -1, and Tavix_CloseCom leaves it open.
 */
#ifndef TAVIX_H
#define TAVIX_H

#include <stdint.h>

/* TAVIX_API marks the exported functions; TAVIX_CALL is their calling
 * convention, __stdcall on 32-bit Windows as the original DLL has it. */
#if defined(_WIN32)
#if defined(TAVIX_BUILDING_LIBRARY) || defined(TAVIX_STATIC)
#define TAVIX_API
#else
#define TAVIX_API __declspec(dllimport)
#endif
#else
#if defined(TAVIX_BUILDING_LIBRARY)
#define TAVIX_API __attribute__((visibility("default")))
#else
#define TAVIX_API
#endif
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define TAVIX_CALL __stdcall
#else
#define TAVIX_CALL
#endif

#define TAVIX_NO_PORT (-1)
#define TAVIX_ERR_LINK (-1)
#define TAVIX_ERR_REFUSED (-2)

/* The port numbers Tavix_FCom searches, in this order. */
#define TAVIX_SEARCH_FIRST_PORT 1
#define TAVIX_SEARCH_LAST_PORT 63

/* The functions after the sixteen that hand back a text write it into the
 * caller's `buffer` of `size` bytes and return the length of the whole text
 * including its terminating NUL. They write the text only when it fits
 * entirely (size >= result); with a smaller size (buffer may be NULL when
 * size is 0) they write nothing and still return the length needed, so that
 * the caller can retry with a larger buffer. A text is never cut.
 * TAVIX_NO_TEXT (-1) means failure, or that there is no such text. */
#define TAVIX_NO_TEXT (-1)

#ifdef __cplusplus
extern "C" {
#endif

/* A port handle: a 32-bit signed integer on every platform, TAVIX_NO_PORT
 * (-1) when there is none. */
typedef int32_t TavixPort;

/* Opens serial port `port` ("COM<port>") at `baud` bits per second, 8 data
 * bits, no parity, one stop bit, exclusively. Returns the port handle, or -1
 * when the port is missing, in use (also by a program that holds a real
 * serial port in exclusive mode, even for root), or refused the line
 * settings. */
TAVIX_API TavixPort TAVIX_CALL Tavix_ComIni(int32_t port, int32_t baud);

/* Closes a handle from Tavix_ComIni. Returns 0, also when the close itself
 * fails or the device has hung up; -1 for the handle -1 and for a handle that
 * is no serial port, which is left open. */
TAVIX_API int32_t TAVIX_CALL Tavix_CloseCom(TavixPort handle);

/* Searches ports 1 to 63 in order for a device whose identification is
 * `wantedId`, writing each port number tried to standard output ("%8d").
 * Returns the first matching port number (not a handle; the port is closed
 * again), or -1 when no port matches. */
TAVIX_API int32_t TAVIX_CALL Tavix_FCom(int32_t wantedId, int32_t baud);

/* Reads the device's identification into *deviceId and its info word into
 * *infoWord (each 0 to 65535). Returns 0, -1 or -2; on failure neither output
 * is written. A null pointer is an output not wanted: it is not written, and
 * the other output and the result are as without it. */
TAVIX_API int32_t TAVIX_CALL Tavix_Info(TavixPort handle, int32_t *deviceId,
                                        int32_t *infoWord);

/* Converts analog input `channel`; `setting` is sent with bit 7 added when
 * `flag` is odd, `count` clamped to 0..100 (negative counts become 1).
 * Returns the 16-bit input code, -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_AD(TavixPort handle, int32_t channel,
                                      int32_t setting, int32_t flag,
                                      int32_t count);

/* Converts an input code into millivolts for input range `range`:
 * 0: 0..5 V, 1: 0..10 V, 2: -5..+5 V, 3: -10..+10 V; any other range as 0.
 * Touches no port. */
TAVIX_API double TAVIX_CALL Tavix_ADV(int32_t range, int32_t code);

/* Sends the calibration command. Returns 0, -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_CAL(TavixPort handle);

/* Writes the low 16 bits of `value` to analog output `channel`.
 * Returns 0, -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_DA(TavixPort handle, int32_t channel,
                                      int32_t setting, int32_t value);

/* Loads the low 16 bits of `value` for analog output `channel`, to be applied
 * by Tavix_DA_Update. Returns 0, -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_DA_Data(TavixPort handle, int32_t channel,
                                           int32_t setting, int32_t value);

/* Has the device update its analog outputs. Returns 0, -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_DA_Update(TavixPort handle);

/* Reads back analog output `channel`. Returns the value (0 to 65535), -1 or
 * -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_RDA(TavixPort handle, int32_t channel);

/* Reads the digital inputs. Returns them (0 to 65535), -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_DI(TavixPort handle);

/* Writes the low 8 bits of `outputs` to the digital outputs.
 * Returns 0, -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_DO(TavixPort handle, int32_t outputs);

/* Reads the digital outputs back. Returns them (0 to 65535), -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_RDO(TavixPort handle);

/* Reads the EEPROM word at the low 16 bits of `address`. Returns the value
 * (0 to 65535), -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_EEP_RD(TavixPort handle, int32_t address);

/* Writes the low 16 bits of `value` to the EEPROM word at the low 16 bits of
 * `address`. Returns 0, -1 or -2. */
TAVIX_API int32_t TAVIX_CALL Tavix_EEP_WR(TavixPort handle, int32_t address,
                                          int32_t value);

/* Additions to the sixteen functions above. */

/* The library's version, "MAJOR.MINOR.PATCH" (for example "1.0.0"): a text
 * of the library's own that stays valid while the library is loaded, never
 * NULL. A program built against one version can ask which one it runs on. */
TAVIX_API const char *TAVIX_CALL Tavix_Version(void);

/* The device path that Tavix_ComIni(port, ...) opens on this machine, as a
 * text (see TAVIX_NO_TEXT above): on Windows "\\.\COM<port>"; on POSIX
 * $TAVIX_PORT_DIR/COM<port> when that variable is set and not empty, else
 * /dev/tavix/COM<port> where that link is (`tavix ports assign` makes it),
 * else /dev/ttyS<port-1> for ports 1 to 63, but never the kernel's console.
 * For ports 1 to 63 the path is formed whether or not the device exists; on
 * POSIX any other number (0, negative, above 63) names only an entry that
 * the folder in use ($TAVIX_PORT_DIR, else /dev/tavix) has. Returns
 * TAVIX_NO_TEXT when the port number names no path (on POSIX also when its
 * ttyS port is the console). */
TAVIX_API int32_t TAVIX_CALL Tavix_PortPath(int32_t port, char *buffer,
                                            int32_t size);

/* Opens the serial device `path` at `baud` as Tavix_ComIni opens a port by
 * number: exclusively, with the same line settings and timeouts, returning a
 * handle for the same device functions and Tavix_CloseCom, or -1. `path` is
 * a device file on POSIX (/dev/ttyUSB0, /dev/serial/by-id/...) and a port
 * name on Windows (COM12 or \\.\COM12). On POSIX neither opens the kernel's
 * console (/dev/console, /dev/tty0, the terminals the kernel names as its
 * console), the caller's own terminal (/dev/tty, its controlling
 * terminal, the terminal on a standard stream) nor the pseudo-terminal
 * multiplexer (/dev/ptmx: each open makes a new pseudo-terminal with nothing
 * behind it; its other side, /dev/pts/N, opens), by whatever path or link;
 * and a close gives the terminal back its line editing, echo, signals and
 * output processing as the open found them (Linux). */
TAVIX_API TavixPort TAVIX_CALL Tavix_ComIniPath(const char *path, int32_t baud);

/* Lists the machine's serial ports without opening any, into `buffer` of
 * `size` bytes: one line per port, each ending in '\n', of 14 fields
 * separated by tabs:
 *   path, port number (1..63 that opens it, or empty), by-id link, by-path
 *   link, description, USB vendor id and product id (4 lowercase hex digits,
 *   or empty), manufacturer, product, serial number, USB location (such as
 *   1-1.2:1.0), kind (usb, platform, uart or other), console (1 when the
 *   kernel writes its console to it, else 0), latency timer in ms (or
 *   empty).
 * Control characters inside a value are replaced by spaces. A text (see
 * TAVIX_NO_TEXT above); TAVIX_NO_TEXT when the list cannot be made. */
TAVIX_API int32_t TAVIX_CALL Tavix_ListPorts(char *buffer, int32_t size);

/* Why the device at `path` (as Tavix_PortPath names it) cannot be opened at
 * `baud`, as a text (see TAVIX_NO_TEXT above): "cannot open PATH: " and one
 * of "missing", "in use by process N (name)", "no permission" (and the group
 * that gives it), "it refused the line settings", "not a serial port", "the
 * kernel's console", "this program's own terminal", with details, then a
 * second line on how port numbers name devices on this machine. It looks
 * at the device without locking it or changing its line. For use after
 * Tavix_ComIni returned -1. TAVIX_NO_TEXT for an empty or null path. With
 * `baud` 0 it only looks, opening nothing (an open changes the modem lines,
 * which resets many boards), names also a process that merely has the device
 * open ("in use by process N (name), which has it open"), and gives
 * TAVIX_NO_TEXT when nothing it can see is in the way. */
TAVIX_API int32_t TAVIX_CALL Tavix_DescribeOpenFailure(const char *path,
                                                       int32_t baud,
                                                       char *buffer,
                                                       int32_t size);

/* The ports a scan of the machine opens to look for devices, and those it
 * leaves out, without opening any, as a text (see TAVIX_NO_TEXT above): one
 * line per port, each ending in '\n', of 3 fields separated by tabs:
 *   what to do, port number (1..63 that opens it, or empty), path.
 * What to do is "probe" for a port to open (by its number when it has one,
 * else by its path), or why it is left out and must not be opened:
 * "console" for the kernel's console, "skip" for a device that `skip`
 * names. The ports are the numbers 1 to 63 whose device exists, in order,
 * then the listed ports (Tavix_ListPorts) that no number leads to; a device
 * is in the text once, under the first number or path that leads to it.
 * `skip` is a text of device paths, one per line, each naming its device
 * through any links; NULL or "" skips nothing. The library opens nothing
 * and starts no thread: the caller probes the ports, at once if it likes.
 * TAVIX_NO_TEXT when the ports cannot be listed. */
TAVIX_API int32_t TAVIX_CALL Tavix_ScanTargets(const char *skip, char *buffer,
                                               int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* TAVIX_H */
