// The Tavix library for C# (.NET and Mono): the exports of tavix.h as
// P/Invoke declarations under the same names, and helpers for the exports
// that hand back text. Tavix.dll on Windows, libtavix.so elsewhere; the
// meaning of every argument and result is the one tavix.h gives.
using System;
using System.Runtime.InteropServices;

public static class Tavix
{
    // "tavix": Tavix.dll on Windows (its file names ignore case),
    // libtavix.so on Linux.
    const string Library = "tavix";
    // The platform's own convention: StdCall on Windows, where the 32-bit
    // DLL uses __stdcall (64-bit Windows has one convention), the C
    // convention elsewhere.
    const CallingConvention Convention = CallingConvention.Winapi;

    public const int NoPort = -1;      // TAVIX_NO_PORT
    public const int ErrLink = -1;     // TAVIX_ERR_LINK
    public const int ErrRefused = -2;  // TAVIX_ERR_REFUSED

    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_ComIni(int port, int baud);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_CloseCom(int handle);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_FCom(int wantedId, int baud);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_Info(int handle, out int deviceId, out int infoWord);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_AD(int handle, int channel, int setting, int flag, int count);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern double Tavix_ADV(int range, int code);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_CAL(int handle);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_DA(int handle, int channel, int setting, int value);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_DA_Data(int handle, int channel, int setting, int value);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_DA_Update(int handle);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_RDA(int handle, int channel);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_DI(int handle);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_DO(int handle, int outputs);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_RDO(int handle);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_EEP_RD(int handle, int address);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_EEP_WR(int handle, int address, int value);

    // The additions after the sixteen. A text is the library's own
    // (Tavix_Version, never to be freed) or written into the caller's
    // buffer (the others): use the helpers below.
    [DllImport(Library, CallingConvention = Convention)]
    public static extern IntPtr Tavix_Version();
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_PortPath(int port, IntPtr buffer, int size);
    [DllImport(Library, CallingConvention = Convention, CharSet = CharSet.Ansi)]
    public static extern int Tavix_ComIniPath(string path, int baud);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int Tavix_ListPorts(IntPtr buffer, int size);
    [DllImport(Library, CallingConvention = Convention, CharSet = CharSet.Ansi)]
    public static extern int Tavix_DescribeOpenFailure(string path, int baud,
                                                       IntPtr buffer, int size);
    [DllImport(Library, CallingConvention = Convention, CharSet = CharSet.Ansi)]
    public static extern int Tavix_ScanTargets(string skip, IntPtr buffer,
                                               int size);

    public static string Version()
    {
        return Marshal.PtrToStringAnsi(Tavix_Version());
    }

    // The device path that port number `port` opens, or null.
    public static string PortPath(int port)
    {
        return Text((buffer, size) => Tavix_PortPath(port, buffer, size));
    }

    // The port list, a line per port of tab-separated fields, or null.
    public static string ListPorts()
    {
        return Text(Tavix_ListPorts);
    }

    // Why the device at `path` does not open at `baud`, or null.
    public static string DescribeOpenFailure(string path, int baud)
    {
        return Text((buffer, size) =>
                    Tavix_DescribeOpenFailure(path, baud, buffer, size));
    }

    // The ports a scan opens (lines "probe", number, path, tab-separated)
    // and those it leaves out ("console", "skip"); `skip` holds device
    // paths, one per line. Null when the ports cannot be listed.
    public static string ScanTargets(string skip)
    {
        return Text((buffer, size) => Tavix_ScanTargets(skip, buffer, size));
    }

    // The library's text convention: the result is the length the whole
    // text needs with its NUL, and the text is written only when it fits;
    // -1 when there is none.
    static string Text(Func<IntPtr, int, int> fill)
    {
        int size = 256;
        while (true)
        {
            IntPtr buffer = Marshal.AllocHGlobal(size);
            try
            {
                int needed = fill(buffer, size);
                if (needed < 0)
                    return null;
                if (needed <= size)
                    return Marshal.PtrToStringAnsi(buffer);
                size = needed;
            }
            finally
            {
                Marshal.FreeHGlobal(buffer);
            }
        }
    }
}
