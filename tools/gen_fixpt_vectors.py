#!/usr/bin/env python3
"""Reference data for FixPt, computed with Python's decimal module.

  gen_fixpt_vectors.py vectors [OUT]   test vectors (default Vireo/Support/tests/data/fixpt_vectors.txt)
  gen_fixpt_vectors.py constants       the digit tables of FixPtFunctions.cpp, printed as C++

Vector lines are "op precision operand... expected", operands and results as plain decimal
text. Sums and differences are exact; products are formed row by row (this value times one
base-10^9 digit of the other operand), each row's digits below the result's last base-10^9
fraction digit dropped (the carry they pass up kept), and the sum cut (ROUND_DOWN) at
precision + 2 places; quotients are rounded half away from zero (ROUND_HALF_UP) at
precision + 2 places. Function
results are correctly rounded at precision + 2 places; the test allows a few units in the last
guard place. Double-valued functions give the double's repr.
"""
import decimal
import math
import os
import random
import sys
from decimal import Decimal, ROUND_DOWN, ROUND_HALF_UP, ROUND_FLOOR

D = decimal
BIG = decimal.Context(prec=6000, rounding=ROUND_DOWN, Emax=100000, Emin=-100000)
GUARD = 2


def places_of(p):
    return Decimal(1).scaleb(-(p + GUARD))


def plain(x, places):
    """x as text with exactly `places` decimal places (x must already be at that scale)."""
    q = x.quantize(Decimal(1).scaleb(-places), rounding=ROUND_DOWN, context=BIG)
    s = format(q, 'f')
    if s.startswith('-') and Decimal(s) == 0:
        s = s[1:]
    return s


def cut(x, p):
    return x.quantize(places_of(p), rounding=ROUND_DOWN, context=BIG)


def round_half_up(x, p):
    return x.quantize(places_of(p), rounding=ROUND_HALF_UP, context=BIG)


def pi_digits(places):
    """Pi by the decimal module documentation's series, to `places` places plus margin."""
    with decimal.localcontext() as ctx:
        ctx.prec = places + 20
        three = Decimal(3)
        lasts, t, s, n, na, d, da = 0, three, 3, 1, 0, 0, 24
        while s != lasts:
            lasts = s
            n, na = n + na, na + 8
            d, da = d + da, da + 32
            t = (t * n) / d
            s += t
        return +s


def constant_values(places):
    with decimal.localcontext() as ctx:
        ctx.prec = places + 30
        ln10 = Decimal(10).ln()
        ln2 = Decimal(2).ln()
        return {
            'kLn10': ln10,
            'kLn10Inv': 1 / ln10,
            'kLn2': ln2,
            'kLn2Inv': 1 / ln2,
            'kPiArray': pi_digits(places + 10),
        }


def digit_array(value, fract_digits):
    """Integer digit, then fraction digits of nine places, cut (not rounded)."""
    q = value.quantize(Decimal(1).scaleb(-9 * fract_digits), rounding=ROUND_DOWN, context=BIG)
    s = format(q, 'f')
    ip, fp = s.split('.')
    out = [int(ip)]
    out += [int(fp[i:i + 9]) for i in range(0, len(fp), 9)]
    return out


def print_constants():
    # ln 10 reaches far: the exponential of 5000 scales by 10^2171 and keeps every place.
    counts = {'kLn10': 340, 'kLn10Inv': 90, 'kLn2': 217, 'kLn2Inv': 90, 'kPiArray': 90}
    values = constant_values(9 * 340 + 20)
    for name, fract in counts.items():
        digits = digit_array(values[name], fract)
        print('// %d digits: %d decimal places' % (len(digits), 9 * fract))
        print('const unsigned %s[] = {' % name)
        for i in range(0, len(digits), 6):
            print('    ' + ', '.join('%du' % d for d in digits[i:i + 6]) + ',')
        print('};')


# ---------------------------------------------------------------------------------------------
# Operands

def rand_value(rng, p, int_digits_max, places=None):
    if places is None:
        places = p + GUARD
    kind = rng.randrange(8)
    nint = rng.randrange(0, int_digits_max + 1)
    if kind == 0:
        nint = min(nint, 1)
    ip = ''.join(rng.choice('0123456789') for _ in range(nint)) or '0'
    nfr = rng.randrange(0, places + 1)
    fp = ''.join(rng.choice('0123456789') for _ in range(nfr))
    if kind == 1:
        # Runs of nines and zeros: carries and borrows across the 10^9 digit boundaries.
        ip = ('9' * rng.randrange(1, 3 * 9 + 1)) if nint else '0'
        fp = '9' * min(places, rng.randrange(1, places + 1))
    elif kind == 2:
        ip = '1' + '0' * rng.randrange(0, 40)
        fp = '0' * rng.randrange(0, places) + '1'
        fp = fp[:places]
    elif kind == 3:
        ip = '0'
        fp = '0' * rng.randrange(0, max(1, places - 3)) + ''.join(rng.choice('123456789') for _ in range(3))
        fp = fp[:places]
    elif kind == 4:
        ip = str(rng.choice([0, 1, 2, 3, 7, 10, 999999999, 1000000000, 123456789012345678]))
        fp = ''
    sign = '-' if rng.random() < 0.4 else ''
    text = sign + ip + ('.' + fp if fp else '')
    return Decimal(text)


def fmt_operand(x):
    s = format(x, 'f')
    if s.startswith('-') and x == 0:
        s = s[1:]
    return s


def row_cut_product(a, b, p):
    """a * b as FixPt forms it at precision p: rows over b's base-10^9 digits, each row's digits
    below the last fraction digit of p + 2 places dropped, then the sum cut at p + 2 places."""
    f = (p + GUARD + 8) // 9
    base = 10 ** 9
    sa = BIG.abs(a).scaleb(9 * f, context=BIG)
    sb = BIG.abs(b).scaleb(9 * f, context=BIG)
    ua, ub = int(sa), int(sb)
    assert ua == sa and ub == sb
    total = 0  # in units of base^-f
    j = -f
    while ub:
        d = ub % base
        ub //= base
        if d:
            total += ua * d * base ** j if j >= 0 else (ua * d) // base ** -j
        j += 1
    v = Decimal(total).scaleb(-9 * f, context=BIG)
    if (a < 0) != (b < 0):
        v = BIG.minus(v)
    return cut(v, p)


def gen_arithmetic(rng, out):
    plan = [(16, 40, 60), (50, 30, 40), (400, 12, 60), (800, 8, 90)]
    for p, count, intmax in plan:
        edge = [Decimal(0), Decimal(1), Decimal(-1), Decimal('0.' + '0' * (p + 1) + '1'),
                Decimal('999999999.999999999'), Decimal('-1000000000'), Decimal('0.000000001')]
        pairs = [(a, b) for a in edge for b in edge]
        rng.shuffle(pairs)
        pairs = pairs[:12]
        pairs += [(rand_value(rng, p, intmax), rand_value(rng, p, intmax)) for _ in range(count)]
        for a, b in pairs:
            sa, sb = fmt_operand(a), fmt_operand(b)
            P = p + GUARD
            out.append('add %d %s %s %s' % (p, sa, sb, plain(BIG.add(a, b), P)))
            out.append('sub %d %s %s %s' % (p, sa, sb, plain(BIG.subtract(a, b), P)))
            out.append('mul %d %s %s %s' % (p, sa, sb, plain(row_cut_product(a, b, p), P)))
            if b != 0:
                q = BIG.divide(a, b)  # ROUND_DOWN at 6000 digits, then half up at P + 2
                out.append('div %d %s %s %s' % (p, sa, sb, plain(round_half_up(q, p), P)))
                fl = BIG.divide_int(a, b)
                if BIG.remainder(a, b) != 0 and ((a < 0) != (b < 0)):
                    fl = BIG.subtract(fl, 1)
                out.append('idiv %d %s %s %s' % (p, sa, sb, format(fl, 'f')))
                out.append('mod %d %s %s %s' % (p, sa, sb, plain(BIG.subtract(a, BIG.multiply(fl, b)), P)))
            c = (a > b) - (a < b)
            out.append('cmp %d %s %s %d' % (p, sa, sb, c))
    # Huge integer parts for sums (no digit limit there).
    for _ in range(6):
        a = rand_value(rng, 16, 1500)
        b = rand_value(rng, 16, 1500)
        out.append('add 16 %s %s %s' % (fmt_operand(a), fmt_operand(b), plain(BIG.add(a, b), 18)))
        out.append('sub 16 %s %s %s' % (fmt_operand(a), fmt_operand(b), plain(BIG.subtract(a, b), 18)))


def gen_full_products(rng, out):
    """Products of operands using every place, at precisions whose P + 2 places end on a
    base-10^9 digit boundary, where the carries of the dropped row digits show."""
    for p, count in [(16, 40), (25, 30), (97, 20), (799, 8)]:
        places = p + GUARD
        for _ in range(count):
            vals = []
            for _ in range(2):
                nint = rng.randrange(0, 30)
                ip = ''.join(rng.choice('0123456789') for _ in range(nint)) or '0'
                fp = ''.join(rng.choice('0123456789' if rng.random() < 0.7 else '9') for _ in range(places))
                sign = '-' if rng.random() < 0.3 else ''
                vals.append(Decimal(sign + ip + '.' + fp))
            a, b = vals
            out.append('mul %d %s %s %s' % (p, fmt_operand(a), fmt_operand(b), plain(row_cut_product(a, b, p), places)))


def correctly_rounded(f, p, extra_int=0):
    with decimal.localcontext() as ctx:
        ctx.prec = p + GUARD + extra_int + 40
        ctx.Emax = 100000
        ctx.Emin = -100000
        v = f()
    return round_half_up(v, p)


def gen_functions(rng, out):
    for p in (16, 50, 200):
        P = p + GUARD
        for x in ['0', '1', '-1', '0.5', '2.302585', '20.75', '-20.75', '100', '-100', '0.000001',
                  '1234.5678', '-1234.5678', '4999.5', '-4999.5']:
            if p > 16 and abs(Decimal(x)) > 1000:
                continue
            X = Decimal(x)
            v = correctly_rounded(lambda: X.exp(), p, extra_int=2200)
            out.append('exp %d %s %s' % (p, x, plain(v, P)))
        for x in ['1', '10', '2', '0.5', '1000', '1.4', '0.6', '123456789.123456789', '0.000000000123',
                  '99999999999999999999', '7.389056098930650227', '1.0000001']:
            X = Decimal(x)
            out.append('ln %d %s %s' % (p, x, plain(correctly_rounded(lambda: X.ln(), p), P)))
            out.append('log10 %d %s %s' % (p, x, plain(correctly_rounded(lambda: X.log10(), p), P)))
            out.append('lg %d %s %s' % (p, x, plain(correctly_rounded(lambda: X.ln() / Decimal(2).ln(), p), P)))
        for x, y in [('2', '10'), ('2', '-2'), ('4', '0.5'), ('2', '0.5'), ('1.0001', '1000'), ('10', '45'),
                     ('-2', '3'), ('-2', '-3'), ('3', '1.5'), ('0.5', '100'), ('1.05', '30'), ('7', '-0.25'),
                     ('123.456', '7'), ('1.5', '-12.75')]:
            X, Y = Decimal(x), Decimal(y)
            v = correctly_rounded(lambda: X ** Y, p, extra_int=60)
            out.append('pow %d %s %s %s' % (p, x, y, plain(v, P)))
        for x in ['2', '3', '0.25', '1000000', '12345.6789']:
            X = Decimal(x)
            out.append('sqrt %d %s %s' % (p, x, plain(correctly_rounded(lambda: X.sqrt(), p), P)))
    # A few at the widest precisions.
    for p in (400, 800):
        P = p + GUARD
        for x in ['1', '-2.5', '100']:
            X = Decimal(x)
            out.append('exp %d %s %s' % (p, x, plain(correctly_rounded(lambda: X.exp(), p, extra_int=50), P)))
        for x in ['2', '10', '0.5', '12345.678']:
            X = Decimal(x)
            out.append('ln %d %s %s' % (p, x, plain(correctly_rounded(lambda: X.ln(), p), P)))
        out.append('sqrt %d 2 %s' % (p, plain(correctly_rounded(lambda: Decimal(2).sqrt(), p), P)))
        out.append('pow %d 1.0001 1000.5 %s' % (p, plain(correctly_rounded(lambda: Decimal('1.0001') ** Decimal('1000.5'), p), P)))
    for p in (16, 50, 400, 800):
        out.append('pi %d %s' % (p, plain(round_half_up(pi_digits(p + 40), p), p + GUARD)))
    # Financial functions at precision 16: rate, periods, amount.
    for rate, n, amount in [('0.05', '10', '1000'), ('0.01', '360', '250000'), ('0.0725', '12.5', '99.99'),
                            ('-0.02', '8', '500'), ('0.5', '3', '1')]:
        r, N, A = Decimal(rate), Decimal(n), Decimal(amount)
        with decimal.localcontext() as ctx:
            ctx.prec = 80
            c = (1 + r) ** N
            ann = (1 - (1 + r) ** (-N)) / r
            out.append('compound 16 %s %s %s' % (rate, n, plain(round_half_up(c, 16), 18)))
            out.append('annuity 16 %s %s %s' % (rate, n, plain(round_half_up(ann, 16), 18)))
            out.append('fv 16 %s %s %s %s' % (amount, rate, n, plain(round_half_up(A * (c - 1) / r, 16), 18)))
            out.append('pmt 16 %s %s %s %s' % (amount, rate, n, plain(round_half_up(A / ann, 16), 18)))
            out.append('pv 16 %s %s %s %s' % (amount, rate, n, plain(round_half_up(A * ann, 16), 18)))
    # Trigonometry on doubles: the argument reduced modulo 2 pi in decimal, then the double function.
    two_pi = BIG.multiply(2, pi_digits(900))
    for x in ['0', '1', '-1', '0.5', '3.14159', '1000', '1001', '-1001', '123456.789', '1e20', '-7.5e15',
              '31415926535897932384626.433']:
        X = Decimal(x)
        with decimal.localcontext() as ctx:
            ctx.prec = 1000
            if abs(X) <= 1000:
                m = float(X)
            else:
                m = float(X - two_pi * (X / two_pi).to_integral_value(rounding=ROUND_FLOOR))
        out.append('mod2pi 16 %s %r' % (fmt_operand(X), m))
        out.append('sin 16 %s %r' % (fmt_operand(X), math.sin(m)))
        out.append('cos 16 %s %r' % (fmt_operand(X), math.cos(m)))
        out.append('tan 16 %s %r' % (fmt_operand(X), math.tan(m)))
    for x in ['0', '0.5', '-0.75', '1', '12345.5']:
        f = float(Decimal(x))
        out.append('atan 16 %s %r' % (x, math.atan(f)))
        if abs(f) <= 1:
            out.append('asin 16 %s %r' % (x, math.asin(f)))
            out.append('acos 16 %s %r' % (x, math.acos(f)))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == 'constants':
        print_constants()
        return
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[2] if len(sys.argv) >= 3 else os.path.join(root, 'Vireo/Support/tests/data/fixpt_vectors.txt')
    rng = random.Random(20261217)
    out = ['# FixPt reference vectors from tools/gen_fixpt_vectors.py (Python decimal); regenerate, do not edit.']
    gen_arithmetic(rng, out)
    gen_full_products(random.Random(20261218), out)
    gen_functions(rng, out)
    with open(path, 'w') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
