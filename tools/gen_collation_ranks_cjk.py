#!/usr/bin/env python3
"""Generates the Chinese and Korean rank tables of the collation:

    Vireo/Support/CollationRanksChinese.cpp  kSortCodeCHI (by reading), kSortCodeCHIStroke (by strokes)
    Vireo/Support/CollationRanksKorean.cpp   kSortCodeKOR

Each table gives a 16-bit rank to single code points; rank 0 means "not in the table". These ranks
are part of every Chinese and Korean text index: changing an order means rebuilding them.

Source of the orders: the CLDR collations of ICU 72 (libicu-dev), "zh-u-co-pinyin", "zh-u-co-stroke"
and "ko", read through the small helper icu_collation_order.cpp next to this script (built with g++
on the fly), plus the character names and decompositions of data/unicode/ucd-5.2.0. The build never
runs this script; it only compiles the generated files.

Chinese (both tables): the 27,996 code points U+3400-U+4DB5, U+4E00-U+9FCB and U+F900-U+FAD9, each
a permutation of 1..27,996. The ICU order splits into the ideographs the collation has data for
(read) and, after them, those it orders only by code point (unread). Fixed points the stored keys
rely on, applied on top of the ICU order without disturbing the relative order of anything else:
  - U+9FBC-U+9FC3 take ranks 1-8 in both tables;
  - U+4E00 takes rank 23,219 by reading and 30 by strokes: the first unread ideographs (in their ICU
    order) are moved in front of the read ones, as many as that needs (a count printed by the run);
  - the reading table ends with U+4DAD, the stroke table with U+FAD4 (each moved to the end).

Korean: 33,083 entries with ranks 1..33,031: the conjoining jamo U+1100-U+1159, U+115F-U+11A2 and
U+11A8-U+11F9, the characters of U+3131-U+33DD (except the Kanbun, Bopomofo Extended, CJK Strokes and
Katakana Phonetic Extensions blocks, U+3190-U+31FF, and the parenthesized and circled ideographs and
numbers U+3220-U+324F), the ideographs U+4E00-U+9FBB, the syllables U+AC00-U+D7A3 and the characters
of U+FF01-U+FFEE, each as far as Unicode 5.2 assigns it. The order, lowest first:
  1. U+FF9E, U+FF07, U+FF0D (ranks 1-3);
  2. the other signs (everything that is neither Hangul nor an ideograph, U+FF70 aside), in ICU root
     order, as many as fit below rank 440; the rest of them follow the syllables (step 5);
  3. the consonants: the fillers U+115F and U+3164, then one group per consonant, in the order of the
     compatibility jamo and then of the old conjoining jamo, each group the leading form, the
     trailing form and the compatibility letter, so U+1100 has rank 440 and U+11A8 rank 441;
  4. the syllables, each followed by the ideographs read as it (ICU "ko" order);
  5. the remaining signs (ICU root order);
  6. the ideographs "ko" has no reading for, in code-point order, with the vowels (the filler U+1160,
     then per vowel the medial form and the compatibility letter) placed among them so that U+1161
     has rank 32,908;
  7. U+9FBB (33,030) and U+FF70 (33,031).
A half-width jamo (U+FFA0-U+FFDC, 52 of them) shares the rank of its compatibility letter; every
other entry has a rank of its own. A Hangul syllable's key is made from its jamo, so only the jamo
order (leading, medial and trailing each in their alphabet order) decides how syllables sort.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
UCD = os.path.join(ROOT, "data", "unicode", "ucd-5.2.0")

CHI_COUNT = 27996
CHI_FIRST = list(range(0x9FBC, 0x9FC4))
CHI_ONE = 0x4E00
CHI_ONE_RANK = {"pinyin": 23219, "stroke": 30}
CHI_LAST = {"pinyin": 0x4DAD, "stroke": 0xFAD4}

KOR_COUNT = 33083
KOR_MAX_RANK = 33031
KOR_LOW = [0xFF9E, 0xFF07, 0xFF0D]
KOR_L_RANK = 440        # U+1100; U+11A8 follows it
KOR_V = 0x1161
KOR_V_RANK = 32908
KOR_HIGH = [0x9FBB, 0xFF70]

DECOMPOSITION = {}  # code point -> last code point of its (compatibility) decomposition, UCD 5.2


def build_helper(workdir):
    exe = os.path.join(workdir, "icu_collation_order")
    libs = subprocess.run(["pkg-config", "--libs", "icu-i18n"], check=True, capture_output=True,
                          text=True).stdout.split()
    subprocess.run(["g++", "-std=c++20", "-O2", os.path.join(HERE, "icu_collation_order.cpp"), "-o", exe]
                   + libs, check=True)
    return exe


def icu_order(exe, locale, cps):
    """The code points in the order of an ICU collation, with a same-primary-as-previous flag."""
    text = "\n".join("%X" % c for c in cps)
    out = subprocess.run([exe, locale], input=text, check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in out.splitlines()]
    return [(int(a, 16), b == "1") for a, b in rows]


def load_ucd():
    names = {}
    with open(os.path.join(UCD, "UnicodeData.txt")) as f:
        for line in f:
            fields = line.split(";")
            names[int(fields[0], 16)] = fields[1]
            if fields[5]:
                DECOMPOSITION[int(fields[0], 16)] = int(fields[5].split()[-1], 16)
    return names


# ---- Chinese ----------------------------------------------------------------------------------

def chinese_order(exe, kind):
    cps = list(range(0x3400, 0x4DB6)) + list(range(0x4E00, 0x9FCC)) + list(range(0xF900, 0xFADA))
    assert len(cps) == CHI_COUNT
    order = [c for c, _ in icu_order(exe, "zh-u-co-" + kind, cps)]
    # Unread ideographs: ICU orders them by code point after everything it has data for; the first
    # extension A ideograph in the pinyin order, or the start of the final run of rising code points
    # in the stroke order, marks where they begin.
    if kind == "pinyin":
        start = next(i for i, c in enumerate(order) if 0x3400 <= c <= 0x4DB5)
    else:
        start = len(order) - 1
        while start > 0 and order[start - 1] < order[start]:
            start -= 1
    read, unread = order[:start], order[start:]
    pinned = set(CHI_FIRST) | {CHI_ONE, CHI_LAST[kind]}
    read_rest = [c for c in read if c not in pinned or c == CHI_ONE]
    unread_rest = [c for c in unread if c not in pinned or c == CHI_ONE]
    assert CHI_ONE in read_rest, "U+4E00 is expected among the read ideographs"
    # Ranks 1-8, then k unread ideographs, then the read ones: U+4E00 lands on its fixed rank.
    k = CHI_ONE_RANK[kind] - len(CHI_FIRST) - 1 - read_rest.index(CHI_ONE)
    assert 0 <= k <= len(unread_rest), (kind, k)
    final = CHI_FIRST + unread_rest[:k] + read_rest + unread_rest[k:] + [CHI_LAST[kind]]
    assert len(final) == CHI_COUNT and len(set(final)) == CHI_COUNT
    ranks = {c: i + 1 for i, c in enumerate(final)}
    assert ranks[CHI_ONE] == CHI_ONE_RANK[kind]
    print("zh %s: %d read, %d unread, %d unread moved to the front" % (kind, len(read), len(unread), k))
    return ranks


# ---- Korean -----------------------------------------------------------------------------------

def korean_code_points(names):
    excluded = set(range(0x3190, 0x3200)) | set(range(0x3220, 0x3250))
    cps = list(range(0x1100, 0x115A)) + list(range(0x115F, 0x11A3)) + list(range(0x11A8, 0x11FA))
    cps += [c for c in range(0x3131, 0x33DE) if c in names and c not in excluded]
    cps += list(range(0x4E00, 0x9FBC)) + list(range(0xAC00, 0xD7A4))
    cps += [c for c in range(0xFF01, 0xFFEF) if c in names]
    assert len(cps) == KOR_COUNT, len(cps)
    return cps


def is_jamo(c):
    return 0x1100 <= c <= 0x11FF or 0x3131 <= c <= 0x318E


def is_halfwidth_jamo(c):
    return 0xFFA0 <= c <= 0xFFDC


def jamo_groups(names, jamo, kind):
    """Groups of (leading, trailing, letter) or (medial, letter) forms sharing one jamo name."""
    prefixes = {"consonant": ["HANGUL CHOSEONG ", "HANGUL JONGSEONG "], "vowel": ["HANGUL JUNGSEONG "]}[kind]
    groups = {}
    first_seen = {}
    for c in jamo:
        name = names[c]
        key = None
        for p in prefixes:
            if name.startswith(p):
                key = name[len(p):]
        if name.startswith("HANGUL LETTER "):
            key = name[len("HANGUL LETTER "):]
            # Compatibility letters pair with conjoining jamo of their decomposition's kind.
            target = DECOMPOSITION[c]
            is_vowel = 0x1160 <= target <= 0x11A7
            if is_vowel != (kind == "vowel"):
                continue
        if key is None:
            continue
        groups.setdefault(key, []).append(c)
        first_seen.setdefault(key, c)
    # Group order: the compatibility letters' order first (the alphabet), then the conjoining order.
    def group_key(key):
        members = groups[key]
        letters = [m for m in members if m >= 0x3131]
        conjoining = [m for m in members if m < 0x3131]
        return (0, letters[0]) if letters else (1, min(conjoining))
    ordered = []
    for key in sorted(groups, key=group_key):
        # Leading before trailing (code-point order within 1100-11FF), the letter last.
        ordered.append(sorted(groups[key], key=lambda m: (m >= 0x3131, m)))
    return ordered


def korean_ranks(exe, names):
    cps = korean_code_points(names)
    ko = icu_order(exe, "ko", cps)
    root = [c for c, _ in icu_order(exe, "und", cps)]
    in_table = set(cps)
    hangul_syllable = lambda c: 0xAC00 <= c <= 0xD7A3
    ideograph = lambda c: 0x4E00 <= c <= 0x9FBB
    fixed = set(KOR_LOW) | set(KOR_HIGH)

    signs = [c for c in root if not (is_jamo(c) or is_halfwidth_jamo(c) or hangul_syllable(c) or ideograph(c))
             and c not in fixed]

    # Syllables with the ideographs that "ko" reads as them; the rest of the ideographs are unread.
    syllables_and_read = []
    read = set()
    seen_syllable = False
    for c, same_primary in ko:
        if hangul_syllable(c):
            seen_syllable = True
            syllables_and_read.append(c)
        elif ideograph(c) and seen_syllable and same_primary and c not in fixed:
            # "ko" files an ideograph as a second-level variant of the syllable it reads as: it
            # follows that syllable (or another ideograph of it) with the same primary.
            syllables_and_read.append(c)
            read.add(c)
    unread = sorted(c for c in cps if ideograph(c) and c not in read and c not in fixed)

    jamo = [c for c in cps if is_jamo(c)]
    fillers_c = [0x115F, 0x3164]
    fillers_v = [0x1160]
    consonants = jamo_groups(names, [c for c in jamo if c not in fillers_c + fillers_v], "consonant")
    vowels = jamo_groups(names, [c for c in jamo if c not in fillers_c + fillers_v], "vowel")
    grouped = {m for g in consonants + vowels for m in g}
    leftover = [c for c in jamo if c not in grouped and c not in fillers_c + fillers_v]
    assert not leftover, ["%04X" % c for c in leftover]
    consonant_seq = [fillers_c] + [[m] for g in consonants for m in g]
    vowel_seq = [fillers_v] + [[m] for g in vowels for m in g]

    # Sequence of rank slots; each slot is a list of code points (fillers take one rank each).
    def flatten(seq):
        return [[c] for group in seq for c in group]

    slots = [[c] for c in KOR_LOW]
    below_l = KOR_L_RANK - 1 - len(slots) - len(fillers_c)
    slots += [[c] for c in signs[:below_l]]
    slots += flatten(consonant_seq)
    slots += [[c] for c in syllables_and_read]
    slots += [[c] for c in signs[below_l:]]
    vowel_slots = flatten(vowel_seq)
    before_v = vowel_slots.index([KOR_V])
    # Unread ideographs below the vowels: as many as put U+1161 on its rank.
    k = KOR_V_RANK - 1 - len(slots) - before_v
    assert 0 <= k <= len(unread), k
    slots += [[c] for c in unread[:k]] + vowel_slots + [[c] for c in unread[k:]]
    slots += [[c] for c in KOR_HIGH]

    ranks = {}
    for i, slot in enumerate(slots):
        for c in slot:
            assert c not in ranks
            ranks[c] = i + 1
    # Half-width jamo share the rank of the compatibility letter they are a narrow form of.
    for c in cps:
        if is_halfwidth_jamo(c):
            target = DECOMPOSITION[c]
            ranks[c] = ranks[target]
    assert set(ranks) == in_table, sorted("%04X" % c for c in set(ranks) ^ in_table)[:20]
    assert max(ranks.values()) == KOR_MAX_RANK, max(ranks.values())
    assert sorted(set(ranks.values())) == list(range(1, KOR_MAX_RANK + 1))
    assert ranks[0x1100] == KOR_L_RANK and ranks[0x11A8] == KOR_L_RANK + 1 and ranks[KOR_V] == KOR_V_RANK
    print("ko: %d signs (%d below U+1100), %d read ideographs, %d unread (%d below the vowels)"
          % (len(signs), below_l, len(read), len(unread), k))
    return ranks


# ---- Output -----------------------------------------------------------------------------------

def emit_table(lines, name, ranks, comment):
    pages = sorted({c >> 8 for c in ranks})
    lines.append("// " + comment)
    for p in pages:
        values = [ranks.get((p << 8) | lo, 0) for lo in range(256)]
        lines.append("static const uint16_t %s_%02X[256] = {" % (name, p))
        for i in range(0, 256, 16):
            lines.append("    " + ", ".join(str(v) for v in values[i:i + 16]) + ",")
        lines.append("};")
    lines.append("")
    lines.append("const uint16_t* const %s[256] = {" % name)
    row = []
    for hi in range(256):
        row.append("%s_%02X" % (name, hi) if hi in pages else "nullptr")
        if len(row) == 4:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    lines.append("};")
    lines.append("")


def write_file(path, header, tables):
    lines = ["// Generated by tools/gen_collation_ranks_cjk.py from ICU 72's collations; do not edit.",
             "// " + header, '#include "Vireo/Support/CollationRanks.h"', "", "namespace Vireo {", ""]
    for name, ranks, comment in tables:
        emit_table(lines, name, ranks, comment)
    lines += ["} // namespace Vireo", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "Vireo", "Support")
    names = load_ucd()
    workdir = tempfile.mkdtemp(prefix="cjk_ranks_")
    try:
        exe = build_helper(workdir)
        pinyin = chinese_order(exe, "pinyin")
        stroke = chinese_order(exe, "stroke")
        korean = korean_ranks(exe, names)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    write_file(os.path.join(out_dir, "CollationRanksChinese.cpp"),
               "Ranks of the Chinese ideographs by reading (pinyin) and by strokes.",
               [("kSortCodeCHI", pinyin, "By reading."), ("kSortCodeCHIStroke", stroke, "By strokes.")])
    write_file(os.path.join(out_dir, "CollationRanksKorean.cpp"),
               "Ranks of the Korean jamo, syllables, ideographs and signs.",
               [("kSortCodeKOR", korean, "Korean.")])


if __name__ == "__main__":
    main()
