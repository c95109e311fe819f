#!/usr/bin/env python3
"""Writes property lists with Python's plistlib, from a fixed seed, and what plistlib reads of each.

Usage: plist_reference.py FOLDER SEED COUNT

Writes COUNT lists of each form into FOLDER (binary, XML in UTF-8, XML with repeated keys, some
in UTF-8 with a byte-order mark or in UTF-16) and FOLDER/expected.txt: one line per list, the
file name, then for each query of QUERIES what plistlib's reading of the file implies: "refused"
when its top object is no dictionary, else one field per key of KEYS ("=" and the UTF-8 text in
hex, "-" when the key is missing or its value is no string the reader keeps) and the roles under
which CFBundleDocumentTypes lists the extension asked for, as the reader's role bits.
Fields are separated by tabs, queries by " | ".
"""
import datetime
import os
import plistlib
import random
import sys

KEYS = ["CFBundleIdentifier", "CFBundleVersion", "CFBundleName", "CFBundleExecutable", "cl\u00e9 \U0001F511"]
QUERIES = ["pdf", "\u0160x\U0001F4C4"]  # the second: non-ASCII, beyond the BMP
ROLE_BITS = {"Editor": 1, "Viewer": 2, "Shell": 4, "None": 8}
OTHER_ROLE = 16

TEXTS = ["com.ombix.Reader", "3.104.2001", "7", "", " spaced  ", "R\u00e9ader", "\u65e5\u672c\u8a9e",
         "\U0001F4C4 doc \U0001F600", "a&b<c>\"d'", "line\nbreak", "tab\there", "]]>", "x" * 300,
         "\u00e9" * 150, "pdf", "PDF", "\u0160x\U0001F4C4", "\u0161x\U0001F4C4"]
EXTENSIONS = ["pdf", "pdf", "pdf", "\u0160x\U0001F4C4", "PDF", "Pdf", "pdfx", "pd", "txt", "", "\u0160x\U0001F4C4", "\u0161x\U0001F4C4", "p\u00e9f"]
ROLES = ["Editor", "Viewer", "Shell", "None", "editor", "Owner", "", "\u00c9diteur"]


def reader_keeps(text):
    """Whether the reader keeps `text` as a string (it refuses U+0000 in a string)."""
    return isinstance(text, str) and "\0" not in text


def expected_facts(top, query_extension):
    if not isinstance(top, dict):
        return "refused"
    fields = []
    for key in KEYS:
        value = top.get(key)
        fields.append("=" + value.encode("utf-8").hex() if reader_keeps(value) else "-")
    roles = 0
    types = top.get("CFBundleDocumentTypes")
    wanted = query_extension.encode("utf-8").lower()
    if isinstance(types, list):
        for entry in types:
            if not isinstance(entry, dict):
                continue
            extensions = entry.get("CFBundleTypeExtensions")
            if not isinstance(extensions, list):
                continue
            listed = any(isinstance(e, str) and "\0" not in e and e.encode("utf-8").lower() == wanted
                         for e in extensions)
            if not listed:
                continue
            role = entry.get("CFBundleTypeRole")
            roles |= ROLE_BITS.get(role, OTHER_ROLE) if isinstance(role, str) and "\0" not in role else OTHER_ROLE
    fields.append(str(roles))
    return "\t".join(fields)


class Maker:
    def __init__(self, rng, binary):
        self.rng = rng
        self.binary = binary
        self.shared = []  # containers and strings named again from other places

    def text(self):
        r = self.rng
        t = r.choice(TEXTS)
        if self.binary and r.random() < 0.03:
            t += "\0nul"
        return t

    def scalar(self):
        r = self.rng
        kind = r.randrange(8)
        if kind == 0:
            return self.text()
        if kind == 1:
            return r.choice([0, 1, -1, 255, 65536, -2**31, 2**62, 2**63 - 1, -2**63])
        if kind == 2:
            return r.choice([0.0, -1.5, 3.25e300, 1e-300])
        if kind == 3:
            return r.random() < 0.5
        if kind == 4:
            return bytes(r.randrange(256) for _ in range(r.randrange(40)))
        if kind == 5:
            return datetime.datetime(2001 + r.randrange(40), 1 + r.randrange(12), 1 + r.randrange(28),
                                     r.randrange(24), r.randrange(60), r.randrange(60))
        if kind == 6 and self.binary:
            return plistlib.UID(r.randrange(1000))
        return self.text()

    def value(self, depth=0):
        r = self.rng
        if self.shared and r.random() < 0.15:
            return r.choice(self.shared)
        if depth < 4 and r.random() < 0.3:
            if r.random() < 0.5:
                v = [self.value(depth + 1) for _ in range(r.randrange(5))]
            else:
                v = {self.text() if r.random() < 0.3 else "k%d" % r.randrange(50): self.value(depth + 1)
                     for _ in range(r.randrange(5))}
        else:
            v = self.scalar()
        if r.random() < 0.2:
            self.shared.append(v)
        return v

    def extensions(self):
        r = self.rng
        if r.random() < 0.1:
            return self.value()
        items = [r.choice(EXTENSIONS) if r.random() < 0.8 else self.scalar() for _ in range(r.randrange(6))]
        if self.binary and r.random() < 0.05:
            items.append("pdf\0")
        return items

    def document_type(self):
        r = self.rng
        if r.random() < 0.1:
            return self.value()
        entry = {}
        pairs = []
        if r.random() < 0.85:
            pairs.append(("CFBundleTypeRole", r.choice(ROLES) if r.random() < 0.85 else self.scalar()))
        if r.random() < 0.85:
            ext = self.extensions()
            if r.random() < 0.3:
                self.shared.append(ext)
            pairs.append(("CFBundleTypeExtensions", ext))
        for _ in range(r.randrange(3)):
            pairs.append(("CFBundleTypeName", self.value()))
        r.shuffle(pairs)
        for k, v in pairs:
            entry[k] = v
        return entry

    def document_types(self):
        r = self.rng
        if r.random() < 0.1:
            return self.value()
        types = []
        for _ in range(r.randrange(6)):
            if types and r.random() < 0.25:
                types.append(r.choice(types))  # one entry named from two places
            else:
                types.append(self.document_type())
        return types

    def entries(self):
        """The top dictionary's (key, value) pairs in a random order; keys may repeat."""
        r = self.rng
        pairs = []
        for key in KEYS:
            if r.random() < 0.8:
                pairs.append((key, self.text() if r.random() < 0.75 else self.value()))
        if r.random() < 0.85:
            pairs.append(("CFBundleDocumentTypes", self.document_types()))
        for i in range(r.randrange(8)):
            pairs.append(("Other%d" % r.randrange(20), self.value()))
        r.shuffle(pairs)
        return pairs


def xml_fragment(value):
    """The XML text plistlib writes for `value`, without the header and <plist> around it."""
    text = plistlib.dumps(value, fmt=plistlib.FMT_XML).decode("utf-8")
    start = text.index('<plist version="1.0">\n') + len('<plist version="1.0">\n')
    end = text.rindex("</plist>")
    return text[start:end]


def xml_with_repeats(pairs, rng):
    """An XML list whose top dictionary holds `pairs` in order, repeated keys and all."""
    parts = []
    for key, value in pairs:
        parts.append("\t<key>%s</key>\n" % key.replace("&", "&amp;").replace("<", "&lt;"))
        parts.append(xml_fragment(value))
    head = plistlib.dumps({}, fmt=plistlib.FMT_XML).decode("utf-8")
    head = head[:head.index("<dict/>")]
    return head + "<dict>\n" + "".join(parts) + "</dict>\n</plist>\n"


def main():
    folder, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    lines = []

    def emit(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        top = plistlib.loads(data)
        lines.append(name + "\t" + " | ".join(expected_facts(top, q) for q in QUERIES))

    for i in range(count):
        for form in ("binary", "xml", "repeats"):
            binary = form == "binary"
            maker = Maker(rng, binary)
            pairs = maker.entries()
            if form == "repeats":
                # Some keys again, earlier or later, with other values.
                for _ in range(1 + rng.randrange(4)):
                    key = rng.choice(KEYS + ["CFBundleDocumentTypes"])
                    value = maker.document_types() if key == "CFBundleDocumentTypes" else maker.value()
                    if rng.random() < 0.6:
                        value = maker.text()
                    pairs.insert(rng.randrange(len(pairs) + 1), (key, value))
                text = xml_with_repeats(pairs, rng)
            else:
                top = dict(pairs)
                if rng.random() < 0.03:
                    top = rng.choice([[1, 2], "top string", 5])
                data = plistlib.dumps(top, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML,
                                      sort_keys=rng.random() < 0.5)
                if binary:
                    emit("%04d-binary.plist" % i, data)
                    continue
                text = data.decode("utf-8")
            # The XML text in one of the encodings a Mac writes or reads.
            encoding = rng.choice(["utf-8", "utf-8", "utf-8-bom", "utf-16-le", "utf-16-be"])
            if encoding == "utf-8":
                data = text.encode("utf-8")
            elif encoding == "utf-8-bom":
                data = b"\xef\xbb\xbf" + text.encode("utf-8")
            else:
                text = text.replace('encoding="UTF-8"', 'encoding="UTF-16"')
                data = (b"\xff\xfe" if encoding == "utf-16-le" else b"\xfe\xff") + text.encode(encoding)
            emit("%04d-%s-%s.plist" % (i, form, encoding), data)

    with open(os.path.join(folder, "expected.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
