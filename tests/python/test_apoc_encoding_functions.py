"""The extended functions that encode or compute exactly, checked from Cypher: epoch-millisecond dates and
their patterns, temporal formatting, number formatting and parsing, exact decimal arithmetic, digests and
compression, Base64 and URL encoding, URL parts and JSON paths. One table per family, then comparisons with
Python's datetime, decimal, hashlib, zlib, base64, urllib.parse and json on seeded random inputs."""

import base64
import datetime
import decimal
import gzip
import hashlib
import json
import random
import urllib.parse
import zlib

import pytest

from apoc_checks import Err, check, db, error_of, table, value_of  # noqa: F401 (db is a fixture)

EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def rows_of(db, query, params):
    with db.begin() as tx:
        return tx.execute(query, params).data()


def random_texts(seed, alphabet, count, longest):
    rng = random.Random(seed)
    return ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, longest))) for _ in range(count)]


def ms_of(*fields):
    return int((datetime.datetime(*fields, tzinfo=datetime.timezone.utc) - EPOCH).total_seconds() * 1000)


# ---- dates on epoch milliseconds ----

DATE_CASES = [
    ("apoc.date.format(0)", "1970-01-01 00:00:00"),
    ("apoc.date.format(-1)", "1969-12-31 23:59:59"),
    ("apoc.date.format(1.9)", "1970-01-01 00:00:00"),  # a Float is truncated toward zero
    ("apoc.date.format(0, 'ms', 'yy/M/d')", "1970/01/01"),
    ("apoc.date.format(0, 'ms', \"yyyy-MM-dd'T'HH\")", "1970-01-01'T'00"),
    ("apoc.date.format(1, 'Hours')", "1970-01-01 01:00:00"),
    ("apoc.date.format(123, 'ms', 'SSSSSS')", "123"),
    ("apoc.date.format(-62198755200000, 'ms', 'yyyy-MM-dd')", "-001-01-01"),  # year -1
    ("apoc.date.format(951782400000, 'ms', 'yyyy-MM-dd')", "2000-02-29"),  # leap year divisible by 400
    ("apoc.date.format(4107542400000, 'ms', 'yyyy-MM-dd')", "2100-03-01"),  # 2100 is no leap year
    ("apoc.date.format('1')", None),
    ("apoc.date.format(0, 'min')", Err("semantic", "unknown time unit `min`")),
    ("apoc.date.format(0, 'millisecond')", Err("semantic", "unknown time unit `millisecond`")),
    ("apoc.date.format(0, 'w')", Err("semantic", "unknown time unit `w`")),
    ("apoc.date.format(9223372036854775807, 's')", Err("type", "long overflow")),
    ("apoc.date.toiso8601(1000, 's')", "1970-01-01T00:16:40.000Z"),
    ("apoc.date.toiso8601(-1)", "1969-12-31T23:59:59.999Z"),
    ("apoc.date.parse('2024-13-01 00:00:00')", ms_of(2025, 1, 1)),
    ("apoc.date.parse('2024-01-01 00:00:00 and more')", ms_of(2024, 1, 1)),
    ("apoc.date.parse('2024x01y01 00:00:00')", ms_of(2024, 1, 1)),
    ("apoc.date.parse('2024-01-01 10:00:00', 'h')", ms_of(2024, 1, 1, 10) // 3_600_000),
    ("apoc.date.parse('1969-12-31 23:59:59', 's')", -1),
    ("apoc.date.parse('1969-12-31 23:59:59', 'm')", 0),  # truncated toward zero
    ("apoc.date.parse('05.03.24', 'ms', 'dd.MM.yy')", ms_of(24, 3, 5)),
    ("apoc.date.parse('2024-01-01')", Err("semantic", "cannot parse `2024-01-01` with pattern `yyyy-MM-dd HH:mm:ss`")),
    ("apoc.date.parse('x', 'week')", Err("semantic", "unknown time unit `week`")),  # the unit is checked first
    ("apoc.date.parse('anything', 'ms', '')", 0),
    ("apoc.date.parse(5)", None),
    ("apoc.date.add(0, 'ms', 1, 's')", 1000),
    ("apoc.date.add(10, 'm', -30, 's')", 9),
    ("apoc.date.add(0, 'ms', 1, 'week')", Err("semantic", "unknown time unit")),
    ("apoc.date.add(0, 'ms', 1)", None),
    ("apoc.date.convert(90000, 'ms', 'm')", 1),
    ("apoc.date.convert(-90000, 'ms', 'm')", -1),
    ("apoc.date.convert(2, 'd', 'h')", 48),
    ("apoc.date.convert(1, 'ms', 'fortnight')", Err("semantic", "unknown time unit")),
    ("apoc.date.field(0, 'years')", 1970),
    ("apoc.date.field(-1, 'ms')", 999),
    ("apoc.date.field(-1)", 31),
    ("apoc.date.field(86399999, 'HOURS')", 23),
    ("apoc.date.field(0, 'weekday')", Err("semantic", "unknown time unit `weekday`")),
    ("apoc.date.field(0, 'Month')", 1),
    ("apoc.date.fields('2024-03-05 10:11:12')",
     {"years": 2024, "months": 3, "days": 5, "weekdays": 2, "hours": 10, "minutes": 11, "seconds": 12, "zone": "UTC"}),
    ("apoc.date.fields('1970-01-01', 'yyyy-MM-dd').weekdays", 4),
    ("apoc.date.fields('x')", Err("semantic", "cannot parse `x` with pattern `yyyy-MM-dd HH:mm:ss`")),
    # A fraction is a fraction of a second and a written offset is applied.
    ("apoc.date.fromiso8601('2024-01-02T03:04:05.5Z')", ms_of(2024, 1, 2, 3, 4, 5) + 500),
    ("apoc.date.fromiso8601('2024-01-02T03:04:05.123456Z')", ms_of(2024, 1, 2, 3, 4, 5) + 123),
    ("apoc.date.fromiso8601('2024-01-02T03:04:05ZZ')", ms_of(2024, 1, 2, 3, 4, 5)),
    ("apoc.date.fromiso8601('2024-01-02T03:04:05+01:00')", ms_of(2024, 1, 2, 2, 4, 5)),
    ("apoc.date.fromiso8601('2024-01-02T03:04:05.250-0130')", ms_of(2024, 1, 2, 4, 34, 5) + 250),
    ("apoc.date.fromiso8601('2024-01-02')", Err("semantic", "cannot parse ISO-8601 `2024-01-02`")),
    ("apoc.date.fromiso8601('2024-01-02T03:04:05 junkZ')", Err("semantic", "cannot parse ISO-8601 `2024-01-02T03:04:05 junkZ`")),
    ("apoc.date.toyears(31557600000)", 1.0),
    ("apoc.date.toyears('1971-01-01 06:00:00')", 1971.0),
    ("apoc.date.toyears('nonsense')", None),
    ("apoc.date.toyears(1.5)", None),
    ("apoc.date.systemtimezone()", "UTC"),
    ("apoc.date.convertformat('2024-03-05', 'yyyy-MM-dd', 'dd/MM/yyyy')", "05/03/2024"),
    ("apoc.date.convertformat('2024-03-05 10:11:12', 'yyyy-MM-dd HH:mm:ss')", "2024-03-05"),
    ("apoc.date.convertformat('x', 'yyyy')", Err("semantic", "cannot parse `x` with pattern `yyyy`")),
    ("apoc.date.convertformat('2024', null)", None),
    ("apoc.temporal.tozonedtemporal('2024-03-05 10:11:12')", "2024-03-05T10:11:12Z"),
    ("apoc.temporal.tozonedtemporal('junk')", None),
]


@table(DATE_CASES)
def test_epoch_dates(db, expr, want):
    check(db, expr, want)


def test_current_timestamp_reads_the_clock_and_never_decreases(db):
    before = int(datetime.datetime.now(datetime.timezone.utc).timestamp() * 1000)
    with db.begin() as tx:
        row = tx.execute("RETURN apoc.date.currenttimestamp() AS a, apoc.date.currenttimestamp() AS b").data()[0]
    after = int(datetime.datetime.now(datetime.timezone.utc).timestamp() * 1000)
    assert before - 1 <= row["a"] <= row["b"] <= after + 1


def test_dates_match_python_datetime_on_random_epochs(db):
    rng = random.Random(68)
    epochs = [rng.randint(-62_135_596_800_000, 253_402_300_799_999) for _ in range(200)]
    with db.begin() as tx:
        rows = tx.execute(
            "UNWIND $e AS t RETURN t, apoc.date.format(t, 'ms', 'yyyy-MM-dd HH:mm:ss.SSS') AS f, "
            "apoc.date.parse(apoc.date.format(t, 'ms', 'yyyy-MM-dd HH:mm:ss.SSS'), 'ms', 'yyyy-MM-dd HH:mm:ss.SSS') AS back, "
            "apoc.date.fields(apoc.date.format(t)).weekdays AS wd", {"e": epochs}).data()
    for r in rows:
        dt = EPOCH + datetime.timedelta(milliseconds=r["t"])
        want = (f"{dt.year:04d}-{dt.month:02d}-{dt.day:02d} {dt.hour:02d}:{dt.minute:02d}:{dt.second:02d}."
                f"{dt.microsecond // 1000:03d}")
        assert r["f"] == want, r
        assert r["back"] == r["t"]
        assert r["wd"] == dt.isoweekday()


TEMPORAL_CASES = [
    ("apoc.temporal.format(0)", "1970-01-01"),
    ("apoc.temporal.format(datetime('2024-03-05T10:20:30Z'), 'dd.MM.yyyy HH:mm')", "05.03.2024 10:20"),
    ("apoc.temporal.format(datetime('2024-03-05T10:20:30.75Z'), 'ss.SSS')", "30.000"),
    ("apoc.temporal.format(datetime('2024-03-05T10:20:30+02:00'), 'HH:mm')", "10:20"),
    ("apoc.temporal.format(date('2024-03-05'), 'yyyy/MM/dd HH')", "2024/03/05 00"),
    ("apoc.temporal.format(duration('PT1H'))", "PT1H"),
    ("apoc.temporal.format(null)", "null"),
    # A time on the whole minute is rendered without seconds: the offset after it is no seconds field,
    # and the hour and minute are kept.
    ("apoc.temporal.format(datetime('2024-03-05T10:20+01:00'), 'HH:mm:ss')", "10:20:00"),
    ("apoc.temporal.format(datetime('2024-03-05T10:20:00[Europe/Berlin]'), 'dd HH:mm:ss')", "05 10:20:00"),
    ("apoc.temporal.format(datetime('2024-03-05T10:20Z'), 'HH:mm')", "10:20"),
    ("apoc.temporal.format(localdatetime('2024-03-05T23:59'), 'yyyy-MM-dd HH:mm:ss')", "2024-03-05 23:59:00"),
    # Years outside 0 to 9999, which the text form writes with a sign and more digits.
    ("apoc.temporal.format(date('-0005-03-01'), 'yyyy-MM-dd')", "-005-03-01"),
    ("apoc.temporal.format(date('+12345-03-01'), 'dd.MM.yyyy')", "01.03.12345"),
    ("apoc.temporal.format(localdatetime('-0001-12-31T23:59:58'), 'yyyy HH:mm:ss')", "-001 23:59:58"),
    # A text is read as it is, without the quotes of its display form.
    ("apoc.temporal.format('2024-03-05', 'dd/MM/yyyy')", "05/03/2024"),
    ("apoc.temporal.format('2024-03-05T07:08:09', 'HH.mm.ss')", "07.08.09"),
    ("apoc.temporal.format('soon')", "soon"),
    ("apoc.temporal.format()", None),
    ("apoc.temporal.formatduration(3661)", "01:01:01"),
    ("apoc.temporal.formatduration(90000)", "01:00:00"),
    ("apoc.temporal.formatduration(-1)", "23:59:59"),
    ("apoc.temporal.formatduration(3661.9)", "01:01:01"),
    ("apoc.temporal.formatduration(duration('PT2H'))", "PT2H"),
]


@table(TEMPORAL_CASES)
def test_temporal_formatting(db, expr, want):
    check(db, expr, want)


# ---- numbers ----

NUMBER_CASES = [
    ("apoc.number.format(1234567.891, '#,##0.00')", "1,234,567.89"),
    ("apoc.number.format(1234567.891)", "1,234,568"),
    ("apoc.number.format(1234567.891, '0.000')", "1234567.891"),
    ("apoc.number.format(-1234)", "-1,234"),
    ("apoc.number.format(-123)", "-123"),
    ("apoc.number.format(2.5, '#')", "2"),
    ("apoc.number.format(3.5, '#')", "4"),
    ("apoc.number.format(0.125, '#.##')", "0.12"),  # an exact binary tie goes to the even digit
    ("apoc.number.format(12, '#.#.#')", "12.0"),
    ("apoc.number.format(1e300 * 1e300)", "inf"),
    ("apoc.number.format(-1e300 * 1e300, '#,###')", "-inf"),
    ("apoc.number.format(0.0 / 0.0)", "NaN"),
    ("apoc.number.format('12')", None),
    ("apoc.number.parseint(' 42 ')", 42),
    ("apoc.number.parseint('ff', 16)", 255),
    ("apoc.number.parseint('FF', 16.9)", 255),
    ("apoc.number.parseint('ff')", None),
    ("apoc.number.parseint('0x10', 16)", None),
    ("apoc.number.parseint('101', 1)", 5),
    ("apoc.number.parseint('zz', 99)", 35 * 36 + 35),
    ("apoc.number.parseint('-9223372036854775808')", -9223372036854775808),
    ("apoc.number.parseint('9223372036854775808')", None),
    ("apoc.number.parseint('1 000')", None),
    ("apoc.number.parseint(42)", Err("type", "expected a STRING argument, got INTEGER")),
    ("apoc.number.parseint(null)", None),
    ("apoc.number.parsefloat('1e3')", 1000.0),
    ("apoc.number.parsefloat(' -.5 ')", -0.5),
    ("apoc.number.parsefloat('NaN')", float("nan")),
    ("apoc.number.parsefloat('1,5')", None),
    ("apoc.number.parsefloat(true)", Err("type", "expected a STRING argument, got BOOLEAN")),
    ("apoc.number.arabictoroman(1994)", "MCMXCIV"),
    ("apoc.number.arabictoroman(3999.9)", "MMMCMXCIX"),
    ("apoc.number.arabictoroman(0)", None),
    ("apoc.number.arabictoroman(4000)", None),
    ("apoc.number.arabictoroman('12')", None),
    ("apoc.number.romantoarabic('MCMXCIV')", 1994),
    ("apoc.number.romantoarabic('xiv')", 14),
    ("apoc.number.romantoarabic('IIII')", 4),
    ("apoc.number.romantoarabic('IC')", 99),
    ("apoc.number.romantoarabic('')", 0),
    ("apoc.number.romantoarabic('XIZ')", None),
]


@table(NUMBER_CASES)
def test_number_formatting_and_parsing(db, expr, want):
    check(db, expr, want)


def test_number_format_refuses_huge_precision_and_takes_the_largest_allowed(db):
    assert error_of(db, "apoc.number.format(1, '.' + apoc.text.repeat('0', 65536))").startswith("runtime error: ")
    text = value_of(db, "apoc.number.format(1, '.' + apoc.text.repeat('0', 65535))")
    assert text == "1." + "0" * 65535


def test_number_format_matches_python_rounding(db):
    rng = random.Random(6868)
    numbers = [rng.uniform(-1e7, 1e7) for _ in range(150)] + [rng.randint(-10**6, 10**6) / 8 for _ in range(50)]
    with db.begin() as tx:
        rows = tx.execute("UNWIND $n AS x RETURN x, apoc.number.format(x, '#,##0.00') AS g, "
                          "apoc.number.format(x, '0') AS p", {"n": numbers}).data()
    for r in rows:
        # Python's formatting rounds the exact binary value with ties to even, as the function must.
        assert r["g"] == f"{r['x']:,.2f}", r
        assert r["p"] == f"{r['x']:.0f}", r


# ---- exact decimals ----

EXACT_CASES = [
    ("apoc.number.exact.add('0.1', '0.2')", "0.3"),
    ("apoc.number.exact.add(' 1.50 ', '1')", "2.5"),
    ("apoc.number.exact.sub('1', '1.000')", "0"),
    ("apoc.number.exact.sub('1', '3')", "-2"),
    ("apoc.number.exact.sub('-0.5', '-0.5')", "0"),
    ("apoc.number.exact.mul('1.5e2', '2')", "300"),
    ("apoc.number.exact.mul('-2.5E-1', '4')", "-1"),
    ("apoc.number.exact.div('1', '3', 2)", "0.33"),
    ("apoc.number.exact.div('1', '8', 2)", "0.12"),
    ("apoc.number.exact.div('3', '8', 2)", "0.38"),
    ("apoc.number.exact.div('-1', '8', 2)", "-0.12"),
    ("apoc.number.exact.div('10', '4')", "2.5"),
    ("apoc.number.exact.div('2', '3')", "0.6666666666666666666666666667"),
    ("apoc.number.exact.div('1', '3', 0)", "0.3333333333333333333333333333"),
    ("apoc.number.exact.div('1', '3', -3)", "0.3333333333333333333333333333"),
    ("apoc.number.exact.div('1', '3', 'x')", "0.3333333333333333333333333333"),
    ("apoc.number.exact.div('1', '0')", Err("semantic", "exact arithmetic overflow")),
    ("apoc.number.exact.add('79228162514264337593543950335', '1')", Err("semantic", "exact arithmetic overflow")),
    ("apoc.number.exact.sub('-79228162514264337593543950335', '1')", Err("semantic", "exact arithmetic overflow")),
    ("apoc.number.exact.add('79228162514264337593543950335', '0.4')", "79228162514264337593543950335"),
    # The exact product needs 30 digits; the nearest value with 29 is rounded half to even.
    ("apoc.number.exact.mul('79228162514264337593543950335', '0.5')", "39614081257132168796771975168"),
    ("apoc.number.exact.mul('10000000000000000', '10000000000000000')", Err("semantic", "exact arithmetic overflow")),
    ("apoc.number.exact.div('79228162514264337593543950335', '0.5')", Err("semantic", "exact arithmetic overflow")),
    ("apoc.number.exact.add('0.00000000000000000000000000001', '0')", "0"),  # below the 28th decimal
    ("apoc.number.exact.add('abc', '1')", Err("semantic", "invalid decimal string")),
    ("apoc.number.exact.add('', '1')", Err("semantic", "invalid decimal string")),
    ("apoc.number.exact.add('1.2.3', '1')", Err("semantic", "invalid decimal string")),
    ("apoc.number.exact.add('1e', '1')", Err("semantic", "invalid decimal string")),
    ("apoc.number.exact.add(1, '1')", None),
    ("apoc.number.exact.add('1')", None),
    ("apoc.number.exact.toexact('1.50')", "1.50"),
    ("apoc.number.exact.toexact(3)", 3),
    ("apoc.number.exact.toexact()", None),
    ("apoc.number.exact.tofloat(' 2.5e3 ')", 2500.0),
    ("apoc.number.exact.tofloat('NaN')", float("nan")),
    ("apoc.number.exact.tofloat('1,5')", None),
    ("apoc.number.exact.tofloat('')", None),
    ("apoc.number.exact.tofloat(2)", None),
    ("apoc.number.exact.tointeger(' 42 ')", 42),
    ("apoc.number.exact.tointeger('2.5')", 2),
    ("apoc.number.exact.tointeger('3.5')", 4),
    ("apoc.number.exact.tointeger('-2.5')", -2),
    ("apoc.number.exact.tointeger('1e2')", 100),
    ("apoc.number.exact.tointeger('-9223372036854775808')", -9223372036854775808),
    ("apoc.number.exact.tointeger('9223372036854775807.5')", None),
    ("apoc.number.exact.tointeger('99999999999999999999')", None),
    ("apoc.number.exact.tointeger('x')", None),
]


@table(EXACT_CASES)
def test_exact_decimals(db, expr, want):
    check(db, expr, want)


def random_decimal(rng):
    digits = rng.randint(1, 14)
    scale = rng.randint(0, min(digits, 10))
    text = str(rng.randint(0, 10**digits - 1)).rjust(scale + 1, "0")
    if scale:
        text = text[:-scale] + "." + text[-scale:]
    return ("-" if rng.random() < 0.4 else "") + text


def test_exact_arithmetic_matches_python_decimal(db):
    rng = random.Random(96)
    ctx = decimal.Context(prec=80, rounding=decimal.ROUND_HALF_EVEN)
    pairs = []
    while len(pairs) < 200:
        x, y = random_decimal(rng), random_decimal(rng)
        if decimal.Decimal(y) != 0:
            pairs.append((x, y, rng.randint(1, 12)))
    with db.begin() as tx:
        rows = tx.execute(
            "UNWIND $p AS p RETURN apoc.number.exact.add(p[0], p[1]) AS a, apoc.number.exact.sub(p[0], p[1]) AS s, "
            "apoc.number.exact.mul(p[0], p[1]) AS m, apoc.number.exact.div(p[0], p[1], p[2]) AS d",
            {"p": [list(p) for p in pairs]}).data()

    def text(d):
        d = d.normalize(ctx) if d != 0 else decimal.Decimal(0)
        return format(d, "f")

    for (x, y, places), r in zip(pairs, rows):
        a, b = decimal.Decimal(x), decimal.Decimal(y)
        assert r["a"] == text(ctx.add(a, b)), (x, y)
        assert r["s"] == text(ctx.subtract(a, b)), (x, y)
        assert r["m"] == text(ctx.multiply(a, b)), (x, y)
        q = ctx.divide(a, b).quantize(decimal.Decimal(1).scaleb(-places), rounding=decimal.ROUND_HALF_EVEN, context=ctx)
        assert r["d"] == text(q), (x, y, places)



def nearest_distance(x):
    """How far x >= 0 lies from the nearest value the type holds (a magnitude below 2^96 at a scale of 0 to 28),
    by trying the two neighbours at every scale and the largest magnitude."""
    limit = 2 ** 96
    best = None
    for scale in range(29):
        unit = decimal.Decimal(1).scaleb(-scale)
        low = (x / unit).to_integral_value(rounding=decimal.ROUND_FLOOR)
        for m in (low, low + 1, decimal.Decimal(limit - 1)):
            if 0 <= m < limit:
                d = abs(m * unit - x)
                best = d if best is None or d < best else best
    return best


def test_results_too_wide_for_their_scale_take_the_nearest_value(db):
    # Values around 2^96 units of every scale, with digits beyond it: where the finest scale cannot hold the
    # magnitude, the nearest value is either the rounded one at the next coarser scale or the largest
    # magnitude at the finer scale (7.9228162514264337593543950336 is nearest to ...0335, not ...034).
    decimal.getcontext().prec = 120
    texts = []
    for scale in range(29):
        for offset in range(-3, 4):
            digits = str(2 ** 96 + offset)
            for extra in ["", "4", "5", "6", "51"]:
                text = digits + ("." + extra if extra else "") if scale == 0 else (
                    digits[:-scale] + "." + digits[-scale:] + extra)
                # An operand whose integer part does not fit is no decimal at all.
                if int(decimal.Decimal(text)) < 2 ** 96:
                    texts.append(text)
    with db.begin() as tx:
        got = [r["v"] for r in tx.execute("UNWIND $t AS t RETURN apoc.number.exact.add(t, '0') AS v",
                                          {"t": texts}).data()]
    for text, value in zip(texts, got):
        x = decimal.Decimal(text)
        assert abs(decimal.Decimal(value) - x) == nearest_distance(x), (text, value)


# ---- digests and compression ----

VECTORS = {  # published test vectors of each digest
    "md5": [("", "d41d8cd98f00b204e9800998ecf8427e"), ("abc", "900150983cd24fb0d6963f7d28e17f72")],
    "sha1": [("abc", "a9993e364706816aba3e25717850c26c9cd0d89d")],
    "sha256": [("abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")],
    "sha384": [("abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                       "8086072ba1e7cc2358baeca134c825a7")],
    "sha512": [("abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f")],
}


@pytest.mark.parametrize("algo, text, digest", [(a, t, d) for a, v in VECTORS.items() for t, d in v])
def test_digests_match_published_vectors(db, algo, text, digest):
    assert value_of(db, f"apoc.util.{algo}($t)", {"t": text}) == digest


DIGEST_CASES = [
    ("apoc.util.md5(['a', null, 'b']) = apoc.util.md5('ab')", True),
    ("apoc.util.md5(['a', 1]) = apoc.util.md5('a1')", True),
    ("apoc.util.md5() = apoc.util.md5('')", True),
    ("apoc.util.md5(12) = apoc.util.md5('12')", True),
    ("apoc.util.md5(null) = apoc.util.md5('null')", True),
    ("size(apoc.util.sha384('abc'))", 96),
    ("size(apoc.util.sha512('abc'))", 128),
    ("apoc.util.decompress(apoc.util.compress(''))", ""),
    ("apoc.util.decompress(apoc.util.compress('héllo', {compression: 'deflate'}), {compression: 'DEFLATE'})", "héllo"),
    ("apoc.util.decompress(apoc.util.compress('héllo', {compression: 'None'}), {compression: 'none'})", "héllo"),
    ("apoc.util.compress('x', {compression: 'zip'})", Err("semantic", "unsupported compression `ZIP` (GZIP, DEFLATE, NONE)")),
    ("apoc.util.decompress(apoc.util.compress('x'), {compression: 'lz4'})",
     Err("semantic", "unsupported compression `LZ4` (GZIP, DEFLATE, NONE)")),
    ("apoc.util.compress(5)", None),
    ("apoc.util.decompress('text')", None),
    ("apoc.util.decompress(apoc.util.compress('x', {compression: 'none'}))", Err("runtime", "decompress: unexpected end of stream")),
    ("apoc.util.decompress(apoc.util.compress('x', {compression: 'deflate'}))", Err("runtime", "decompress: incorrect header check")),
]


@table(DIGEST_CASES)
def test_digest_and_compression_cases(db, expr, want):
    check(db, expr, want)


def test_digests_and_compression_match_hashlib_and_zlib(db):
    rows = rows_of(
        db, "UNWIND $t AS t RETURN t, apoc.util.md5(t) AS md5, apoc.util.sha1(t) AS sha1, apoc.util.sha256(t) AS sha256, "
        "apoc.util.sha384(t) AS sha384, apoc.util.sha512(t) AS sha512, apoc.util.compress(t) AS gz, "
        "apoc.util.compress(t, {compression: 'DEFLATE'}) AS raw", {"t": random_texts(144, "abcxyz 012é€😀\n", 60, 300)})
    for r in rows:
        data = r["t"].encode()
        for algo in ("md5", "sha1", "sha256", "sha384", "sha512"):
            assert r[algo] == hashlib.new(algo, data).hexdigest()
        assert bytes(r["gz"][:10]) == bytes.fromhex("1f8b08000000000000ff")
        assert gzip.decompress(bytes(r["gz"])) == data
        assert zlib.decompress(bytes(r["raw"]), -15) == data


# ---- Base64 and URL encoding ----

ENCODING_CASES = [
    ("apoc.text.base64encode('héllo')", "aMOpbGxv"),
    ("apoc.text.base64encode('a')", "YQ=="),
    ("apoc.text.base64encode('')", ""),
    ("apoc.text.base64encode('~~~')", "fn5+"),
    ("apoc.text.base64urlencode('~~~')", "fn5-"),
    ("apoc.text.base64encode('???')", "Pz8/"),
    ("apoc.text.base64urlencode('???')", "Pz8_"),
    ("apoc.text.base64urlencode('a')", "YQ=="),
    ("apoc.text.base64encode(5)", Err("type", "expected a STRING argument, got INTEGER")),
    ("apoc.text.base64encode(null)", None),
    ("apoc.text.base64decode('YQ==')", "a"),
    ("apoc.text.base64decode('/w==')", "\ufffd"),
    ("apoc.text.base64decode('')", ""),
    ("apoc.text.base64decode(42)", None),
    ("apoc.text.base64decode('YQ')", Err("semantic", "invalid base64: length 2 is not a multiple of 4")),
    ("apoc.text.base64decode('YR==')", Err("semantic", "invalid base64: trailing bits are not zero")),
    ("apoc.text.base64decode('fn5-')", Err("semantic", "invalid base64: invalid character at offset 3")),
    ("apoc.text.base64decode('Y===')", Err("semantic", "invalid base64: invalid character at offset 1")),
    ("apoc.text.base64decode('YQ=A')", Err("semantic", "invalid base64: invalid character at offset 2")),
    ("apoc.text.base64decode('YQ==\\n')", Err("semantic", "invalid base64: length 5 is not a multiple of 4")),
    ("apoc.text.urlencode('a b&c~é')", "a+b%26c~%C3%A9"),
    ("apoc.text.urlencode('*-._')", "*-._"),
    ("apoc.text.urlencode(5)", Err("type", "expected a STRING argument, got INTEGER")),
    ("apoc.text.urldecode('a+b%26c%7e%C3%A9')", "a b&c~é"),
    ("apoc.text.urldecode('100%')", "100%"),
    ("apoc.text.urldecode('%zz')", "%zz"),
    ("apoc.text.urldecode('%4')", "%4"),
    ("apoc.text.urldecode('%+F')", "% F"),
    ("apoc.text.urldecode('%C3')", "\ufffd"),
    ("apoc.text.urldecode('%%41')", "%A"),
]


@table(ENCODING_CASES)
def test_base64_and_url_encoding(db, expr, want):
    check(db, expr, want)


def test_encodings_match_python_on_random_texts(db):
    rows = rows_of(
        db, "UNWIND $t AS t RETURN t, apoc.text.base64encode(t) AS b, apoc.text.base64urlencode(t) AS u, "
        "apoc.text.base64decode(apoc.text.base64encode(t)) AS bb, apoc.text.urlencode(t) AS q, "
        "apoc.text.urldecode(apoc.text.urlencode(t)) AS qq", {"t": random_texts(135, "aZ09 *-._~+/%&=?é€😀", 100, 40)})
    for r in rows:
        data = r["t"].encode()
        assert r["b"] == base64.b64encode(data).decode()
        assert r["u"] == base64.urlsafe_b64encode(data).decode()
        assert r["bb"] == r["t"]
        assert r["q"] == urllib.parse.quote_plus(r["t"], safe="*~")
        assert r["qq"] == r["t"]
        assert urllib.parse.unquote_plus(r["q"]) == r["t"]


# ---- URL parts and JSON path ----

def url(protocol=None, user=None, host=None, port=None, path=None, query=None, file=None, anchor=None):
    return {"protocol": protocol, "user": user, "host": host, "port": port, "path": path, "query": query,
            "file": file, "anchor": anchor}


URL_CASES = [
    ("apoc.data.url('proto://usr@hostname:8080/a/b?x=1#top')",
     url("proto", "usr", "hostname", 8080, "/a/b", "x=1", "/a/b?x=1", "top")),
    ("apoc.data.url('hostname/a')", url(host="hostname", path="/a", file="/a")),
    ("apoc.data.url('proto://hostname:abc/')", url("proto", host="hostname:abc", path="/", file="/")),
    ("apoc.data.url('proto://hostname/#')", url("proto", host="hostname", path="/", file="/", anchor="")),
    ("apoc.data.url('proto://hostname?q')", url("proto", host="hostname?q")),
    ("apoc.data.url('proto://hostname:99999999999999999999/')", url("proto", host="hostname", path="/", file="/")),
    ("apoc.data.url('')", url()),
    ("apoc.data.url('a@b@c:1/?')", url(user="a@b", host="c", port=1, path="/", query="", file="/?")),
    ("apoc.data.url(null)", None),
    ("apoc.data.url(1)", Err("type", "expected a STRING argument, got INTEGER")),
    ("apoc.json.path('{\"a\": [1, 2]}', '$.a[1]')", 2),
    ("apoc.json.path('{\"a\": [1, 2]}')", {"a": [1, 2]}),
    ("apoc.json.path('{\"a\": [1, 2]}', ' $$.a[ +0 ] ')", 1),
    ("apoc.json.path('{\"a\": [1, 2]}', '$.a[-1]')", None),
    ("apoc.json.path('{\"a\": [1, 2]}', '$.a[2]')", None),
    ("apoc.json.path('{\"a\": [1, 2]}', '$.a[1')", None),
    ("apoc.json.path('{\"a\": {\"\": 3}}', '$.a.')", 3),
    ("apoc.json.path('{\"a\": 1}', 'a')", None),
    ("apoc.json.path('[[1, [2, 3]]]', '[0][1][1]')", 3),
    ("apoc.json.path('{')", Err("semantic", "invalid JSON: expected a key at position 1")),
    ("apoc.json.path(1)", None),
]


@table(URL_CASES)
def test_url_parts_and_json_path(db, expr, want):
    check(db, expr, want)


def test_json_path_matches_python_json(db):
    doc = {"a": [{"b": i, "c": [i, str(i)]} for i in range(5)], "d": {"e": None}}
    text = json.dumps(doc)
    for path, want in [("$.a[3].c[1]", "3"), ("$.a[4].b", 4), ("$.d.e", None), ("$.d", {"e": None}),
                       ("$.a[0].c", [0, "0"])]:
        assert value_of(db, "apoc.json.path($t, $p)", {"t": text, "p": path}) == want


def test_static_store_reads_answer_empty_before_any_write(db):
    assert value_of(db, "apoc.static.get('never.set.by.anyone')") is None
    assert value_of(db, "apoc.static.get(1)") is None
    assert value_of(db, "apoc.static.get()") is None
    assert value_of(db, "apoc.static.getall('never.set.by.anyone')") == {}
