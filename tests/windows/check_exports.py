#!/usr/bin/env python3
"""Checks the export table of a built Tavix.dll, as objdump -p reads it.

Usage: check_exports.py [--self-test] OBJDUMP DLL

Passes when the DLL exports exactly the sixteen functions and the additions
after them, each by its name at its fixed ordinal, and nothing else: no further name, no ordinal-only
entry, no decorated name, no forwarder. With --self-test it also checks
that the check itself finds the faults of altered copies of the listing.
"""
import re
import subprocess
import sys

EXPECTED = {
    "Tavix_ComIni": 1, "Tavix_FCom": 2, "Tavix_Info": 3, "Tavix_CloseCom": 4,
    "Tavix_AD": 10, "Tavix_ADV": 11, "Tavix_CAL": 12,
    "Tavix_DA": 20, "Tavix_DA_Data": 21, "Tavix_DA_Update": 22,
    "Tavix_RDA": 23,
    "Tavix_DI": 30, "Tavix_DO": 31, "Tavix_RDO": 32,
    "Tavix_EEP_RD": 40, "Tavix_EEP_WR": 41,
    # Additions after the sixteen.
    "Tavix_PortPath": 42,
    "Tavix_ComIniPath": 43,
    "Tavix_ListPorts": 44,
    "Tavix_Version": 45,
    "Tavix_DescribeOpenFailure": 46,
    "Tavix_ScanTargets": 47,
}


def parse(text):
    """Returns (module name, {ordinal: rva}, {name: ordinal})."""
    module = re.search(r"^Name\s+[0-9a-fA-F]+\s+(\S+)$", text, re.M)
    base = re.search(r"^Ordinal Base\s+(\d+)$", text, re.M)
    if not module or not base:
        raise ValueError("no export table")
    base = int(base.group(1))
    eat = re.search(r"^Export Address Table -- Ordinal Base \d+\n(.*?)\n\n",
                    text, re.M | re.S)
    names = re.search(r"^\[Ordinal/Name Pointer\] Table\n(.*?)\n\n", text,
                      re.M | re.S)
    if not eat or not names:
        raise ValueError("export table incomplete")
    # "[   9] +base[  10] 14b0 Export RVA": index 9 is ordinal 10. Forwarders
    # read "Forwarder RVA" and do not count as exports here.
    addresses = {}
    for line in eat.group(1).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+\+base\[\s*(\d+)\]\s+([0-9a-fA-F]+)"
                     r"\s+(\w+) RVA", line)
        if not m:
            raise ValueError("unreadable address entry: " + line)
        if int(m.group(3), 16) == 0:
            continue  # an empty ordinal between the used ones
        if m.group(4) != "Export":
            raise ValueError("not a plain export: " + line)
        addresses[int(m.group(2))] = int(m.group(3), 16)
    # The name table indexes the address table, which starts at the base.
    named = {}
    for line in names.group(1).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)$", line)
        if not m:
            raise ValueError("unreadable name entry: " + line)
        if m.group(2) in named:
            raise ValueError("name exported twice: " + m.group(2))
        named[m.group(2)] = int(m.group(1)) + base
    return module.group(1), addresses, named


def check(text):
    """Returns the list of faults of one objdump -p listing."""
    module, addresses, named = parse(text)
    faults = []
    if module != "Tavix.dll":
        faults.append("module name %s, not Tavix.dll" % module)
    for name, ordinal in sorted(EXPECTED.items(), key=lambda e: e[1]):
        if name not in named:
            faults.append("%s is not exported" % name)
        elif named[name] != ordinal:
            faults.append("%s at ordinal %d, not %d" %
                          (name, named[name], ordinal))
    for name in sorted(set(named) - set(EXPECTED)):
        faults.append("unexpected export %s" % name)
    for ordinal in sorted(set(addresses) - set(named.values())):
        faults.append("ordinal %d exported without a name" % ordinal)
    for ordinal in sorted(set(named.values()) - set(addresses)):
        faults.append("name at ordinal %d has no address" % ordinal)
    return faults


def name_line(name):
    return re.compile(r"^(\s*\[\s*)(\d+)(\]\s+)%s$" % name, re.M)


def shifted(m):
    return "%s%d%s" % (m.group(1), int(m.group(2)) + 1, m.group(3))


# Altered listings, each with the fault the check must report.
MUTATIONS = [
    ("decorated name", lambda t: name_line("Tavix_ADV").sub(
        r"\g<1>\g<2>\g<3>Tavix_ADV@8", t), "Tavix_ADV is not exported"),
    ("missing name", lambda t: re.sub(r"^\s*\[\s*\d+\]\s+Tavix_DI\n", "",
                                      t, flags=re.M),
     "Tavix_DI is not exported"),
    ("wrong ordinal", lambda t: name_line("Tavix_RDO").sub(
        lambda m: shifted(m) + "Tavix_RDO", t), "Tavix_RDO at ordinal 33"),
    ("extra name", lambda t: name_line("Tavix_AD").sub(
        lambda m: m.group(0) + "\n" + m.group(1) + "4" + m.group(3) +
        "DllMain", t), "unexpected export DllMain"),
    ("module name", lambda t: t.replace(" Tavix.dll\n", " tavix1.dll\n", 1),
     "module name tavix1.dll"),
]


def self_test(text):
    """Returns the mutations whose fault the check misses."""
    missed = []
    for what, mutate, expected in MUTATIONS:
        altered = mutate(text)
        faults = check(altered) if altered != text else []
        if not any(f.startswith(expected) for f in faults):
            missed.append("%s: expected '%s', got %s" % (what, expected,
                                                          faults))
    return missed


def main():
    args = sys.argv[1:]
    testing = args[:1] == ["--self-test"]
    if testing:
        args = args[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    objdump, dll = args
    text = subprocess.run([objdump, "-p", dll], check=True,
                          capture_output=True, text=True).stdout
    faults = check(text)
    for fault in faults:
        print("%s: %s" % (dll, fault))
    if faults:
        sys.exit(1)
    print("%s: the %d exports at their ordinals" % (dll, len(EXPECTED)))
    if testing:
        missed = self_test(text)
        for m in missed:
            print("check_exports self-test missed a fault: " + m)
        if missed:
            sys.exit(1)
        print("check_exports: all %d altered listings rejected" %
              len(MUTATIONS))


if __name__ == "__main__":
    main()
