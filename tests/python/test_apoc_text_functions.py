"""The extended text functions from Cypher, one table per family (building, similarity, case and words,
regular expressions, characters and positions, phonetic codes, the inline ones), with Python
re-implementations of the similarity formulas on random texts and the Unicode character data (through the
`regex` module and Python's own case mappings) as references."""

import random
import unicodedata

import pytest

from apoc_checks import Err, check, db, error_of, table, value_of  # noqa: F401 (db is a fixture)
from function_differential import jaro_winkler_distance, levenshtein, sorensen_dice

STR_ERR = "expected a STRING argument, got {}"

BUILDING = [
    ("apoc.text.join([1, null, 'a', [2]], '-')", "1-null-a-[2]"), ("apoc.text.join(['a', 'b'])", "ab"),
    ("apoc.text.join(['a', 'b'], 5)", "ab"), ("apoc.text.join([], ',')", ""), ("apoc.text.join(null, ',')", None),
    ("apoc.text.join()", None), ("apoc.text.join('a', ',')", Err("type", "expected a LIST argument, got STRING")),
    ("apoc.text.join([1.0, {k: 'v'}], ', ')", '1.0, {k: "v"}'),
    ("apoc.text.clean('Héllo, Wörld 42!')", "hllowrld42"), ("apoc.text.clean('')", ""),
    ("apoc.text.clean(null)", None), ("apoc.text.clean(1)", Err("type", STR_ERR.format("INTEGER"))),
    ("apoc.text.lpad('é', 3, '')", "  é"), ("apoc.text.rpad('ab', 5, 'xyz')", "abxxx"),
    ("apoc.text.lpad('abcdef', 3, '*')", "abcdef"), ("apoc.text.lpad('ab', -4)", "ab"),
    ("apoc.text.lpad('ab', 4, '☃x')", "☃☃ab"), ("apoc.text.rpad('ab', 3.9, 7)", "ab "),
    ("apoc.text.lpad(5, 3)", Err("type", STR_ERR.format("INTEGER"))), ("apoc.text.rpad()", None),
    ("apoc.text.lpad(null, 3)", None),
    ("apoc.text.repeat('ab', 3)", "ababab"), ("apoc.text.repeat('ab', 2.9)", "abab"), ("apoc.text.repeat('ab')", ""),
    ("apoc.text.repeat('', 1000000000000)", ""), ("apoc.text.repeat(['a'], 2)", Err("type", STR_ERR.format("LIST"))),
    ("apoc.text.slug('a  b--c', '_')", "a_b_c"), ("apoc.text.slug('snake_case keeps_underscores')",
                                                   "snake_case-keeps_underscores"),
    ("apoc.text.slug('x', '')", "x"), ("apoc.text.slug('!!', '')", ""), ("apoc.text.slug(' Hello, World! ')", "-Hello-World-"),
    ("apoc.text.slug('Ünïcödé ½ ٣ done', 5)", "Ünïcödé-½-٣-done"),
    ("apoc.text.format('%d|%f|%s|%%|%x|50%', [3.9, 2, 'a'])", "3|2.000000|a|%|%x|50%"),
    ("apoc.text.format('%s %s', ['a'])", "a null"), ("apoc.text.format(42)", None),
    ("apoc.text.format('%d %d %f', [9007199254740993, 'x'])", "9007199254740992 0 0.000000"),
    ("apoc.text.format('%f %f %f %f', [0.0 / 0.0, 1.0 / 0.0, -1.0 / 0.0, 2.0000005])", "NaN inf -inf 2.000001"),
    ("apoc.text.format('%s', [[1, 'a']])", '[1, "a"]'), ("apoc.text.format('é%é', 'x')", "é%é"),
    ("apoc.text.tocypher({b: 'it\\'s', a: [1, 2.5, true, null]})", "{a:[1,2.5,true,null],b:'it\\'s'}"),
    ("apoc.text.tocypher(1.0)", "1"), ("apoc.text.tocypher()", "null"), ("apoc.text.tocypher('\\\\')", "'\\\\'"),
    ("apoc.text.tocypher(1e21)", "1000000000000000000000"), ("apoc.text.tocypher(-7)", "-7"),
    # Keys that are not plain identifiers are quoted with backticks; the text of other values is escaped.
    ("apoc.text.tocypher(date('2020-01-02'))", "'2020-01-02'"),
    ("apoc.text.tocypher([duration('P1D'), 'a'])", "['P1D','a']"),
]


@table(BUILDING)
def test_text_building(db, expr, want):
    check(db, expr, want)


def test_cypher_literal_keys_that_are_not_identifiers_are_quoted(db):
    got = value_of(db, "apoc.text.tocypher($m)", {"m": {"a b": 1, "x}": 2, "q`t": 3, "_ok1": 4, "1st": 5}})
    assert got == "{`1st`:5,_ok1:4,`a b`:1,`q``t`:3,`x}`:2}"


def test_node_text_in_cypher_literals_is_escaped(db):
    with db.begin() as tx:
        text = tx.execute("CREATE (n:L {name: \"x'}) DETACH DELETE (m) //\"}) RETURN apoc.text.tocypher(n) AS t"
                          ).data()[0]["t"]
    # The quote inside the display text is escaped, so the literal ends only at its last character.
    assert text.startswith("'") and text.endswith("'")
    body = text[1:-1]
    assert "\\'" in body and body.replace("\\\\", "").replace("\\'", "").count("'") == 0


INLINE = [
    ("apoc.text.distance('flaw', 'lawn')", 2), ("apoc.text.levenshteindistance('flaw', 'lawn')", 2),
    ("apoc.text.distance('a', null)", None), ("apoc.text.distance('a')", None), ("apoc.text.distance('é', 'e')", 1),
    ("apoc.text.distance('', 'abc')", 3), ("apoc.text.distance('ab', 'ba')", 2),
    ("apoc.text.levenshteinsimilarity('', '')", 1.0), ("apoc.text.levenshteinsimilarity('abc', '')", 0.0),
    ("apoc.text.levenshteinsimilarity('flaw', 'lawn')", 0.5),
    ("apoc.text.hammingdistance('abc', 'abd')", 1), ("apoc.text.hammingdistance('abc', 'a')", 2),
    ("apoc.text.hammingdistance('é', 'e')", 1), ("apoc.text.hammingdistance(1, 'e')", None),
    ("apoc.text.comparecleaned('Hello, World!', 'helloworld')", True), ("apoc.text.comparecleaned('a', 1)", None),
    ("apoc.text.comparecleaned('ab', 'a-c')", False),
    ("apoc.text.capitalizeall('hello  big world ')", "Hello  Big World "),
    ("apoc.text.capitalizeall('a\\tb c')", "A\tb C"), ("apoc.text.capitalizeall('ßa éb')", "SSa Éb"),
    ("apoc.text.capitalizeall(null)", None), ("apoc.text.capitalizeall(1)", Err("type", STR_ERR.format("INTEGER"))),
    ("apoc.text.random(0)", ""), ("apoc.text.random(-3)", ""), ("apoc.text.random()", ""),
    ("apoc.text.random(4, 'x-x')", "xxxx"),
    ("apoc.text.base64urldecode('aGk_')", "hi?"), ("apoc.text.base64urldecode('aGk=')", "hi"),
    ("apoc.text.base64urldecode('aGk')", Err("semantic", "invalid base64: length 3 is not a multiple of 4")),
    ("apoc.text.base64urldecode('aG=a')", Err("semantic", "invalid base64: invalid character at offset 2")),
    ("apoc.text.base64urldecode('_w==')", "\ufffd"),
    ("apoc.text.base64urldecode('aGk+')", Err("semantic", "invalid base64: invalid character at offset 3")),
    ("apoc.text.base64urldecode('aGl=')", Err("semantic", "invalid base64: trailing bits are not zero")),
    ("apoc.text.base64urldecode('4oKs')", "€"), ("apoc.text.base64urldecode('4oI=')", "\ufffd"),
    ("apoc.text.base64urldecode(5)", None), ("apoc.text.base64urldecode('')", ""),
]


@table(INLINE)
def test_inline_text_functions(db, expr, want):
    check(db, expr, want)


def test_random_text_draws_from_its_set(db):
    got = value_of(db, "[i IN range(1, 50) | apoc.text.random(8)]")
    assert all(len(t) == 8 and t.isascii() and t.isalnum() for t in got)
    assert len(set(got)) == 50
    assert set(value_of(db, "apoc.text.random(300, 'a-cé-ê')")) == set("abcéê")
    assert set(value_of(db, "apoc.text.random(200, 7)")) <= set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
    assert error_of(db, "apoc.text.random(1e12)") == (
        "runtime error: apoc.text.random: the result would be longer than 10000000 characters")


SIMILARITY = [
    ("apoc.text.jarowinklerdistance('', '')", 0.0), ("apoc.text.jarowinklerdistance('', 'a')", 1.0),
    ("apoc.text.jarowinklerdistance('abc', 'abc')", 0.0),
    ("apoc.text.jarowinklerdistance('martha', 'marhta')", 0.03888888888888886),
    ("apoc.text.jarowinklerdistance(null, 'a')", None), ("apoc.text.jarowinklerdistance(1, 'a')", None),
    ("apoc.text.sorensendicesimilarity('Night', 'nacht')", 0.25), ("apoc.text.sorensendicesimilarity('a', 'b')", 1.0),
    ("apoc.text.sorensendicesimilarity('aa', 'b')", 0.0), ("apoc.text.sorensendicesimilarity('AB', 'ab')", 1.0),
    ("apoc.text.sorensendicesimilarity('aaa', 'aa')", 2 / 3), ("apoc.text.sorensendicesimilarity('ß', 'ss')", 0.0),
    ("apoc.text.sorensendicesimilarity('ΑΣ', 'ας')", 1.0),
    ("apoc.text.fuzzymatch('ab', 'ac')", False), ("apoc.text.fuzzymatch('abc', 'abd')", True),
    ("apoc.text.fuzzymatch('abcde', 'abxyz')", False), ("apoc.text.fuzzymatch('abcde', 'ABCDE')", False),
    ("apoc.text.fuzzymatch('abcde', 'abcxy')", True), ("apoc.text.fuzzymatch('abc', null)", None),
]


@table(SIMILARITY)
def test_text_similarity(db, expr, want):
    check(db, expr, want)


def test_similarity_agrees_with_python_on_random_texts(db):
    rng = random.Random(66)
    alphabet = "abcAB é☃𝔸"
    pairs = [("".join(rng.choice(alphabet) for _ in range(rng.randint(0, 9))),
              "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 9)))) for _ in range(150)]
    with db.begin() as tx:
        got = tx.execute("UNWIND $pairs AS p RETURN apoc.text.levenshteindistance(p[0], p[1]) AS l, "
                         "apoc.text.jarowinklerdistance(p[0], p[1]) AS j, "
                         "apoc.text.sorensendicesimilarity(p[0], p[1]) AS d, "
                         "apoc.text.hammingdistance(p[0], p[1]) AS h", {"pairs": [list(p) for p in pairs]}).data()
    for (a, b), row in zip(pairs, got):
        assert row["l"] == levenshtein(a, b), (a, b)
        assert row["j"] == jaro_winkler_distance(a, b), (a, b)
        assert row["d"] == sorensen_dice(a, b), (a, b)
        assert row["h"] == abs(len(a) - len(b)) + sum(x != y for x, y in zip(a, b)), (a, b)


CASES = [
    ("apoc.text.capitalize('ßa')", "SSa"), ("apoc.text.capitalize('éa')", "Éa"), ("apoc.text.capitalize('')", ""),
    ("apoc.text.capitalize(12)", Err("type", STR_ERR.format("INTEGER"))), ("apoc.text.capitalize()", None),
    ("apoc.text.decapitalize('ABC')", "aBC"), ("apoc.text.decapitalize('İx')", "i\u0307x"),
    ("apoc.text.decapitalizeall(' Foo  Bar')", " foo  bar"), ("apoc.text.decapitalizeall('Foo\\tBar')", "foo\tBar"),
    ("apoc.text.decapitalizeall('')", ""),
    ("apoc.text.swapcase('Hello World 1')", "hELLO wORLD 1"), ("apoc.text.swapcase('ß')", "S"),
    ("apoc.text.swapcase('ǅ𝔸ΣΑ')", "Ǆ𝔸σα"),
    ("apoc.text.camelcase('hello world-foo_bar')", "helloWorldFooBar"),
    ("apoc.text.camelcase('JSONData item')", "jsondataItem"), ("apoc.text.camelcase('  ')", ""),
    ("apoc.text.camelcase('ΟΔΟΣ ΟΔΟΣ')", "οδοςΟδος"),
    ("apoc.text.uppercamelcase('hello world')", "HelloWorld"), ("apoc.text.uppercamelcase('ÉCOLE normale')", "ÉcoleNormale"),
    ("apoc.text.snakecase('Hello World fooBar')", "hello-world-foo-bar"), ("apoc.text.snakecase('JSONDataItem')", "jsondata-item"),
    ("apoc.text.snakecase('abc123Def')", "abc123def"), ("apoc.text.snakecase('snake_case')", "snake-case"),
    ("apoc.text.snakecase('!!')", ""), ("apoc.text.snakecase('éÉtude')", "é-étude"),
    ("apoc.text.touppercase('test upper case')", "TEST_UPPER_CASE"), ("apoc.text.touppercase('fooBar')", "FOO_BAR"),
    ("apoc.text.touppercase('straße')", "STRASSE"), ("apoc.text.swapcase(null)", None),
]


@table(CASES)
def test_case_conversion_and_words(db, expr, want):
    check(db, expr, want)


def test_character_classes_agree_with_the_unicode_data(db):
    regex = pytest.importorskip("regex")
    rng = random.Random(7)
    # Characters assigned in the Unicode version of Python's own data, sampled over the whole range.
    chars = [chr(c) for c in rng.sample(range(0x80, 0x30000), 6000)
             if unicodedata.category(chr(c)) not in ("Cn", "Cs", "Co")][:1500]
    word = regex.compile(r"[\p{Alphabetic}\p{N}]")
    upper = regex.compile(r"\p{Uppercase}")
    lower = regex.compile(r"\p{Lowercase}")
    with db.begin() as tx:
        got = tx.execute("UNWIND $cs AS c RETURN apoc.text.slug('a' + c + 'b', '') AS slug, "
                         "apoc.text.snakecase('a' + c + 'b') AS snake", {"cs": chars}).data()
    for c, row in zip(chars, got):
        # A word character stays in the slug; any other character is replaced by the empty delimiter.
        assert (row["slug"] == "a" + c + "b") == bool(word.match(c)), hex(ord(c))
        if upper.match(c) and word.match(c):
            # "a" is lower case, so an upper-case letter after it starts a new word.
            assert row["snake"].startswith("a-"), hex(ord(c))


def py_camel(text, upper_first):
    import re
    words = [w.lower() for w in re.findall(r"[^\W_]+", text)]
    return "".join(w if i == 0 and not upper_first else w[:1].upper() + w[1:] for i, w in enumerate(words))


@pytest.mark.parametrize("text", ["straße weiß", "ΣΑΣ ΟΔΟΣ.", "İstanbul ıi", "ﬁne ﬂow", "ǅemal ǆ", "ΌΣΟΣ-ΚΑΙ", "ŉ x"])
def test_whole_text_case_mappings_agree_with_python(db, text):
    # Python lower-cases with the full mappings and the final-sigma rule, and upper-cases with the full mappings.
    got = value_of(db, "[apoc.text.camelcase($t), apoc.text.uppercamelcase($t), apoc.text.capitalize($t)]", {"t": text})
    assert got == [py_camel(text, False), py_camel(text, True), text[:1].upper() + text[1:]]


REGEX = [
    ("apoc.text.split('a,b,,c', ',')", ["a", "b", "", "c"]), ("apoc.text.split(',a,', ',')", ["", "a", ""]),
    ("apoc.text.split('abc', 'x')", ["abc"]), ("apoc.text.split('a1b22c', '[0-9]+')", ["a", "b", "c"]),
    ("apoc.text.split('', 'x')", [""]), ("apoc.text.split('ab', '')", ["", "a", "b", ""]),
    ("apoc.text.replace('2024-05-17', '(\\\\d+)-(\\\\d+)-(\\\\d+)', '$3.$2.$1')", "17.05.2024"),
    ("apoc.text.replace('a', '(a)', '$1x')", "ax"), ("apoc.text.replace('a', 'a', '$$')", "$"),
    ("apoc.text.replace('banana', 'an')", "ba"), ("apoc.text.replace('k=v', '(?P<k>\\\\w)=(\\\\w)', '${k}:$2')", "k:v"),
    ("apoc.text.regreplace('2024-05-17', '(\\\\d+)-(\\\\d+)-(\\\\d+)', '$3.$2.$1')", "17.05.2024"),
    ("apoc.text.regexgroups('a1 b2', '([a-z])([0-9])?')", [["a1", "a", "1"], ["b2", "b", "2"]]),
    ("apoc.text.regexgroups('a', '(x)|(a)')", [["a", None, "a"]]), ("apoc.text.regexgroups('zz', 'a')", []),
    ("apoc.text.regexgroups('a', '(b*)a')", [["a", ""]]),
    ("apoc.text.regexgroupsbyname('k=v', '(?P<key>\\\\w+)=(?P<val>\\\\w+)')",
     [{"group": "k=v", "matches": {"key": "k", "val": "v"}}]),
    ("apoc.text.regexgroupsbyname('a', '(?P<x>x)|(?P<y>a)')", [{"group": "a", "matches": {"y": "a"}}]),
    ("apoc.text.regexgroupsbyname('ab', '(a)(b)')", [{"group": "ab", "matches": {}}]),
    ("apoc.text.split(1, ',')", None), ("apoc.text.replace('a', null, 'b')", None), ("apoc.text.regexgroups('a')", None),
]


@table(REGEX)
def test_regular_expression_functions(db, expr, want):
    check(db, expr, want)


@pytest.mark.parametrize("expr", ["apoc.text.split('a', '(')", "apoc.text.replace('a', '(', 'b')",
                                  "apoc.text.regexgroups('a', '[')", "apoc.text.regexgroupsbyname('a', '(?P<')"])
def test_invalid_patterns_name_the_fault(db, expr):
    message = error_of(db, expr)
    assert message.startswith("semantic error: invalid regex: ") and len(message) > 31


CHARS = [
    ("apoc.text.charat('héllo', 1)", 233), ("apoc.text.charat('héllo', 5)", None), ("apoc.text.charat('héllo', -1)", None),
    ("apoc.text.charat('héllo', 1.9)", 233), ("apoc.text.charat('héllo')", 104), ("apoc.text.charat('𝔸', 0)", 0x1D538),
    ("apoc.text.charat(5, 0)", Err("type", STR_ERR.format("INTEGER"))), ("apoc.text.charat()", None),
    ("apoc.text.hexcharat('héllo', 1)", "E9"), ("apoc.text.hexcharat('a\\n', 1)", "0A"),
    ("apoc.text.hexcharat('€', 0)", "20AC"), ("apoc.text.hexcharat('€x', -3)", "20AC"), ("apoc.text.hexcharat('a', 1)", None),
    ("apoc.text.hexcharat('𝔸')", "1D538"),
    ("apoc.text.code(65)", "A"), ("apoc.text.code(55296)", None), ("apoc.text.code(1114112)", None),
    ("apoc.text.code(65.0)", None), ("apoc.text.code(4294967361)", "A"), ("apoc.text.code(0x1D538)", "𝔸"),
    ("apoc.text.hexvalue(0)", "00"), ("apoc.text.hexvalue(10)", "0A"), ("apoc.text.hexvalue(4096)", "1000"),
    ("apoc.text.hexvalue(-1)", "FFFFFFFFFFFFFFFF"), ("apoc.text.hexvalue(10.0)", None),
    ("apoc.text.bytes('é')", [195, 169]), ("apoc.text.bytecount('é')", 2), ("apoc.text.bytes('')", []),
    ("apoc.text.bytecount([1])", Err("type", STR_ERR.format("LIST"))),
    ("apoc.text.indexof('banana', 'an')", 1), ("apoc.text.indexof('banana', 'an', 2)", 3),
    ("apoc.text.indexof('banana', 'an', 5)", -1), ("apoc.text.indexof('abc', '', 10)", 3),
    ("apoc.text.indexof('Banana', 'b')", -1), ("apoc.text.indexof('ébé', 'é', 1)", 2),
    ("apoc.text.indexof('abc', 'c', 9223372036854775807)", -1),
    ("apoc.text.indexesof('aaaa', 'aa')", [0, 1, 2]), ("apoc.text.indexesof('abc', '')", []),
    ("apoc.text.indexesof('é-é', 'é')", [0, 2]), ("apoc.text.indexof(null, 'a')", None),
    ("apoc.text.indexesof('a', 1)", None),
]


@table(CHARS)
def test_character_access_and_search(db, expr, want):
    check(db, expr, want)


PHONETIC = [
    ("Thompson", "0MPSN"), ("Knight", "NT"), ("Xavier", "SFR"), ("Wheel", "WL"), ("aero", "R"), ("high", "HK"),
    ("Science", "SSNS"), ("Church", "XRX"), ("Ciao", "X"), ("Judge", "JJ"), ("Dodge", "TJ"), ("Schmidt", "SKMTT"),
    ("Mississippi", "MSSP"), ("Accident", "AKSTNT"), ("Tom Smith", "TMSM0"), ("", ""), ("123 !", ""),
    ("XAXAXAXAXAXAXAXA", "SKSKSKSKSKSK"), ("Phone", "FN"), ("lamb", "LM"), ("nation", "NXN"), ("Wright", "RT"),
    ("gnome", "NM"), ("straße", "STRS"),
]


@pytest.mark.parametrize("text, code", PHONETIC)
def test_phonetic_codes(db, text, code):
    assert value_of(db, "[apoc.text.phonetic($t), apoc.text.doublemetaphone($t)]", {"t": text}) == [code, code]


def test_phonetic_argument_rules(db):
    assert error_of(db, "apoc.text.phonetic(42)") == "type error: " + STR_ERR.format("INTEGER")
    assert value_of(db, "apoc.text.phonetic(null)") is None
    assert value_of(db, "apoc.text.doublemetaphone()") is None


def test_text_size_limits(db):
    for expr, function in [("apoc.text.repeat('ab', 1e12)", "apoc.text.repeat"),
                           ("apoc.text.lpad('a', 9223372036854775807)", "apoc.text.lpad"),
                           ("apoc.text.rpad('a', 1e12, '☃')", "apoc.text.rpad")]:
        assert error_of(db, expr) == f"runtime error: {function}: the result would be longer than 268435456 bytes"
