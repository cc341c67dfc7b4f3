#!/usr/bin/env python3
"""Reference data for number text, computed with Python's decimal module and format().

  gen_numbertext_vectors.py [OUT]   (default Vireo/Support/tests/data/numbertext_vectors.txt)

Lines are tab-separated:
  parse   LOCALE  TEXT  STATUS  VALUE
      TEXT is clean number text (grouped with format(',') or written with an exponent) in the
      locale's separators; VALUE is its exact value as plain decimal text (Decimal arithmetic).
  format  VALUE  OPTIONS  PLACES  LOCALE  TEXT
      VALUE written with the option bits (hex) and places; TEXT is the expected writing, built
      here from the rules of the option bits over Decimal values: rounding half away from zero
      (ROUND_HALF_UP), no thousands separators, scientific form for large round or tiny values.
  quotient  A  B  OPTIONS  PLACES  LOCALE  TEXT
      The quotient A / B of a FixPt division (precision 16, rounded half away from zero at 18
      places), written as above: its two guard places are rounded away first.
LOCALE is "en" (point ".", separator ",") or "de" (point ",", separator ".").
"""
import os
import random
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext, localcontext

SEPARATORS = {'en': ('.', ','), 'de': (',', '.')}
SHOW_PLUS, POINT_ZERO, LEADING_ZERO, FIXED, INTEGER_ONLY, NO_SCI, SCI = 1, 2, 4, 8, 16, 32, 64


def plain_text(d):
    """Exact plain decimal text of a Decimal, without exponent and trailing fraction zeros."""
    s = format(d.normalize() if d != 0 else Decimal(0), 'f')
    if '.' in s:
        s = s.rstrip('0').rstrip('.')
    if s in ('-0', ''):
        s = '0'
    return s


def localise(text, locale):
    point, sep = SEPARATORS[locale]
    return ''.join(point if c == '.' else sep if c == ',' else c for c in text)


def random_decimal(rng, max_int, max_frac):
    ni = rng.randint(0, max_int)
    nf = rng.randint(0, max_frac)
    ip = ''.join(rng.choice('0123456789') for _ in range(ni)) or '0'
    fp = ''.join(rng.choice('0123456789') for _ in range(nf))
    d = Decimal(ip + ('.' + fp if fp else ''))
    return -d if rng.random() < 0.4 else d


def parse_cases(rng):
    out = []
    for _ in range(500):
        locale = rng.choice(['en', 'de'])
        d = random_decimal(rng, 30, 25)
        style = rng.choice(['plain', 'grouped', 'plus', 'paren', 'exp', 'spaces'])
        a = abs(d)
        body = format(a, 'f')
        if style == 'grouped':
            body = format(a, ',f')
        value = d
        if style == 'exp':
            e = rng.randint(-40, 40)
            mark = rng.choice(['E', 'e'])
            esign = '-' if e < 0 else rng.choice(['', '+'])
            body = body + mark + esign + str(abs(e))
            with localcontext() as ctx:
                ctx.prec = 200
                value = d.scaleb(e)
        if style == 'plus' and d >= 0:
            text = '+' + body
        elif style == 'paren' and d < 0:
            text = '(' + body + ')'
        else:
            text = ('-' if d < 0 else '') + body
        if style == 'spaces':
            text = ' ' * rng.randint(1, 3) + text + ' ' * rng.randint(0, 3)
        out.append('parse\t%s\t%s\t1\t%s' % (locale, localise(text, locale), plain_text(value)))
    # Python's own grouping of integers and of money amounts.
    for n in [0, 7, 999, 1000, 999999, 1000000, 1234567890, 10**18 + 1, 10**30 - 1]:
        for locale in ('en', 'de'):
            out.append('parse\t%s\t%s\t1\t%s' % (locale, localise(format(n, ','), locale), n))
            m = Decimal(n) / 100
            out.append('parse\t%s\t%s\t1\t%s' % (locale, localise(format(m, ',.2f'), locale), plain_text(m)))
    return out


def round_places(d, places):
    with localcontext() as ctx:
        ctx.prec = 1000
        return d.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)


def should_use_scientific(d):
    a = abs(d)
    ip = int(a)
    return (ip >= 10**9 and ip % 10**9 == 0) or (a != 0 and a < Decimal('1e-9'))


def write_plain(d, options, places, point):
    a = abs(d)
    ip = int(a)
    integer_only = options & INTEGER_ONLY
    writes_zero = integer_only and ip == 0
    if d < 0 and not writes_zero and a != 0:
        s = '-'
    elif options & SHOW_PLUS:
        s = '+'
    else:
        s = ''
    if ip > 0:
        s += str(ip)
    elif (options & LEADING_ZERO) or writes_zero or a == 0:
        s += '0'
    if integer_only:
        return s
    frac = plain_text(a - ip)
    frac = frac[2:] if frac.startswith('0.') else ''
    if (options & FIXED) and places >= 1:
        s += point + (frac + '0' * places)[:places]
    elif frac:
        s += point + frac
    elif options & POINT_ZERO:
        s += point + '0'
    return s


def write(d, options, places, locale):
    point = SEPARATORS[locale][0]
    if places != 0:
        d = round_places(d, places)
    sci = (options & SCI) or (not (options & (INTEGER_ONLY | NO_SCI)) and should_use_scientific(d))
    if not sci:
        return write_plain(d, options, places, point)
    e = d.adjusted() if d != 0 else 0
    with localcontext() as ctx:
        ctx.prec = 1000
        m = d.scaleb(-e)
        if (options & FIXED) and places >= 1:
            # The mantissa is rounded to the places it shows; 9.995 becomes 1.00 of the next power.
            m = round_places(m, places)
            if abs(m) >= 10:
                m = round_places(m.scaleb(-1), places)
                e += 1
    mant = write_plain(m, options | POINT_ZERO, places, point)
    exp = ('+' if e >= 0 else '-') + str(abs(e))
    return mant + 'e' + exp


def format_cases(rng):
    out = []
    values = [random_decimal(rng, 25, 16) for _ in range(500)]
    values += [Decimal(k) * Decimal(10) ** (9 * j) for k in (1, 7, 12, 999) for j in (1, 2)]
    values += [Decimal(k).scaleb(-j) for k in (1, 5, 95, 12345) for j in (10, 12, 14, 16)]
    values += [Decimal('0.000000001'), Decimal('1000000001'), Decimal('0.5'), Decimal('-0.5'),
               Decimal('9.995'), Decimal('-9.995'), Decimal('0.0049'), Decimal('999999999.5'),
               Decimal('1000000000.5'), Decimal(0)]
    for v in values:
        for _ in range(3):
            options = rng.choice([0, 0x30, 0x20, 0x0C, 0x08, 0x04, 0x02, 0x01, 0x10, 0x40, 0x48, 0x42,
                                  rng.randint(0, 0x7F)])
            places = rng.choice([0, 0, 2, 3, rng.randint(-6, 18)])
            locale = rng.choice(['en', 'de'])
            text = write(v, options, places, locale)
            out.append('format\t%s\t%02x\t%d\t%s\t%s' % (plain_text(v), options, places, locale, text))
    return out


def quotient_cases(rng):
    out = []
    for _ in range(300):
        a = random_decimal(rng, 12, 6)
        b = random_decimal(rng, 4, 3)
        if b == 0:
            b = Decimal(7)
        q = round_places(a / b, 18)
        q = round_places(q, 16)
        options = rng.choice([0, 0x0C, 0x20, 0x04, 0x08, 0x40, 0x48])
        places = rng.choice([0, 2, 3, 15, 16, 17, -2])
        locale = rng.choice(['en', 'de'])
        out.append('quotient\t%s\t%s\t%02x\t%d\t%s\t%s' % (plain_text(a), plain_text(b), options, places, locale,
                                                          write(q, options, places, locale)))
    return out


def main():
    # Every intermediate exact: the default 28 digits would round long values.
    ctx = getcontext()
    ctx.prec = 5000
    ctx.Emax = 100000
    ctx.Emin = -100000
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), '..', 'Vireo', 'Support', 'tests', 'data', 'numbertext_vectors.txt')
    rng = random.Random(20261217)
    lines = ['# Number text reference vectors from tools/gen_numbertext_vectors.py; regenerate, do not edit.']
    lines += parse_cases(rng)
    lines += format_cases(rng)
    lines += quotient_cases(rng)
    with open(out_path, 'w', encoding='ascii') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
