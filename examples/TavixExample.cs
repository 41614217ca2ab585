// The C example's work in C#, on bindings/csharp/Tavix.cs: identifies the
// device on a port, reads analog input 0 in millivolts, writes analog
// output 0 and reads it back.
//
//   TavixExample [PORT [BAUD]]      (defaults: port 1, 9600 baud)
//
// Build: csc (or Mono's mcs) TavixExample.cs Tavix.cs, beside Tavix.dll of
// the process's bitness.
using System;
using System.Globalization;

static class TavixExample
{
    static int Report(string what, int result)
    {
        Console.Error.WriteLine(result == Tavix.ErrRefused
                                ? what + ": the device refused the command"
                                : what + ": no valid reply from the device");
        return 1;
    }

    static int Main(string[] args)
    {
        int port = args.Length > 0 ? int.Parse(args[0]) : 1;
        int baud = args.Length > 1 ? int.Parse(args[1]) : 9600;

        Console.WriteLine("library " + Tavix.Version());
        int handle = Tavix.Tavix_ComIni(port, baud);
        if (handle == Tavix.NoPort)
        {
            Console.Error.WriteLine("cannot open port " + port);
            string why = Tavix.DescribeOpenFailure(Tavix.PortPath(port) ?? "", baud);
            if (why != null)
                Console.Error.WriteLine(why.TrimEnd('\n'));
            return 2;
        }
        try
        {
            int deviceId, infoWord;
            int r = Tavix.Tavix_Info(handle, out deviceId, out infoWord);
            if (r != 0)
                return Report("info", r);
            Console.WriteLine("device id " + deviceId + ", info word " + infoWord);

            r = Tavix.Tavix_AD(handle, 0, 0, 0, 1);
            if (r < 0)
                return Report("analog input", r);
            // Range 0: 0 V to 5 V.
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "analog input 0: code {0}, {1:F3} mV", r, Tavix.Tavix_ADV(0, r)));

            r = Tavix.Tavix_DA(handle, 0, 0, 1234);
            if (r != 0)
                return Report("analog output", r);
            r = Tavix.Tavix_RDA(handle, 0);
            if (r < 0)
                return Report("analog output read", r);
            Console.WriteLine("analog output 0: " + r);
            return 0;
        }
        finally
        {
            Tavix.Tavix_CloseCom(handle);
        }
    }
}
