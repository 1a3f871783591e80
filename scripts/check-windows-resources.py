#!/usr/bin/python3
"""Reads zovarez.exe's resources back from the PE file: the GUI subsystem, six 32-bit icon sizes in
the group icon, the manifest's execution level, DPI awareness, common controls, compatibility
entries and code page, and the version strings. Prints what it checked; exits 1 on the first
difference."""
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and later",
}


def fail(text):
    print(f"check-windows-resources: {text}", file=sys.stderr)
    sys.exit(1)


def resources(pe, kind):
    """The data of every resource of one type."""
    found = []
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for name in entry.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found.append(pe.get_data(data.OffsetToData, data.Size))
    return found


def check_icons(pe):
    groups = resources(pe, RT_GROUP_ICON)
    if len(groups) != 1:
        fail(f"expected one group icon, found {len(groups)}")
    group = groups[0]
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    sizes = []
    for index in range(count):
        width, height, _, _, _, bits, _, _ = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        width, height = width or 256, height or 256
        if width != height or bits != 32:
            fail(f"icon {width}x{height} has {bits} bits per pixel")
        sizes.append(width)
    if kind != 1 or sorted(sizes, reverse=True) != [256, 128, 64, 48, 32, 16]:
        fail(f"icon sizes are {sizes}")
    if len(resources(pe, RT_ICON)) != 6:
        fail("the group icon's images are not all there")
    print("icon: 256, 128, 64, 48, 32 and 16 px, 32-bit")


def check_manifest(pe):
    manifests = resources(pe, RT_MANIFEST)
    if len(manifests) != 1:
        fail(f"expected one manifest, found {len(manifests)}")
    root = ElementTree.fromstring(manifests[0])

    def texts(local):
        return [element.text.strip() for element in root.iter() if element.tag.endswith("}" + local) and element.text]

    def attributes(local, name):
        return [element.get(name) for element in root.iter() if element.tag.endswith("}" + local)]

    if attributes("requestedExecutionLevel", "level") != ["asInvoker"]:
        fail("execution level is not asInvoker")
    awareness = [part.strip().lower() for text in texts("dpiAwareness") for part in text.split(",")]
    if awareness[:1] != ["permonitorv2"] or "system" not in awareness or texts("dpiAware") != ["true"]:
        fail(f"DPI awareness is {texts('dpiAwareness')} / {texts('dpiAware')}")
    controls = [(element.get("name"), element.get("version")) for element in root.iter()
                if element.tag.endswith("}assemblyIdentity") and element.get("name") == "Microsoft.Windows.Common-Controls"]
    if controls != [("Microsoft.Windows.Common-Controls", "6.0.0.0")]:
        fail("common controls 6 are not asked for")
    systems = {identifier.lower() for identifier in attributes("supportedOS", "Id")}
    if systems != set(SUPPORTED_OS):
        fail(f"compatibility entries are {sorted(systems)}")
    if texts("activeCodePage") != ["UTF-8"]:
        fail("the active code page is not UTF-8")
    print("manifest: asInvoker; DPI per monitor v2, system as fallback; common controls 6; "
          + ", ".join(SUPPORTED_OS.values()) + "; UTF-8 code page")


def check_version(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info if isinstance(info, list) else [info]:
            for table in getattr(entry, "StringTable", []):
                strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    expected = {"ProductName": "ZOVARez", "FileDescription": "ZOVARez", "ProductVersion": "v0.0.5"}
    for key, value in expected.items():
        if strings.get(key) != value:
            fail(f"version {key} is {strings.get(key)!r}, not {value!r}")
    print("version: " + ", ".join(f'{key} "{value}"' for key, value in expected.items()))


def main():
    pe = pefile.PE(sys.argv[1])
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
        fail("not a GUI-subsystem program")
    print("subsystem: GUI")
    check_icons(pe)
    check_manifest(pe)
    check_version(pe)


if __name__ == "__main__":
    main()
