// The JSON reader against a table of accepted and refused texts, and against nlohmann's parser on
// generated documents (and on broken copies of them).
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/errors.h"
#include "util/json.h"

namespace quorvane {
namespace {

using nestra::Value;

// A value written out with its kinds: ints and doubles apart, doubles bit for bit (-0 too), texts
// byte for byte, keys in their order.
std::string describe(const Value& v) {
    char buffer[48];
    switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.asBool() ? "true" : "false";
    case Value::Kind::Int: return "i" + std::to_string(v.asInt());
    case Value::Kind::Double: std::snprintf(buffer, sizeof buffer, "d%a", v.asDouble()); return buffer;
    case Value::Kind::String: return "s" + std::to_string(v.asString().size()) + ":" + v.asString();
    case Value::Kind::List: {
        std::string out = "[";
        for (const Value& e : v.asList()) out += describe(e) + ",";
        return out + "]";
    }
    case Value::Kind::Map: {
        std::string out = "{";
        for (const auto& [key, e] : v.asMap()) out += describe(key) + "=" + describe(e) + ",";
        return out + "}";
    }
    default: return "unexpected kind " + v.typeName();
    }
}

// The same for nlohmann's document, mapped as our contract maps numbers: an unsigned above the
// int64 range is a double.
std::string describe(const nlohmann::ordered_json& j) {
    char buffer[48];
    switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return j.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer: return "i" + std::to_string(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = j.get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) return "i" + std::to_string(u);
        std::snprintf(buffer, sizeof buffer, "d%a", static_cast<double>(u));
        return buffer;
    }
    case nlohmann::json::value_t::number_float: std::snprintf(buffer, sizeof buffer, "d%a", j.get<double>()); return buffer;
    case nlohmann::json::value_t::string: {
        const auto& s = j.get_ref<const std::string&>();
        return "s" + std::to_string(s.size()) + ":" + s;
    }
    case nlohmann::json::value_t::array: {
        std::string out = "[";
        for (const auto& e : j) out += describe(e) + ",";
        return out + "]";
    }
    case nlohmann::json::value_t::object: {
        std::string out = "{";
        for (const auto& [key, e] : j.items()) out += "s" + std::to_string(key.size()) + ":" + key + "=" + describe(e) + ",";
        return out + "}";
    }
    default: return "unexpected kind";
    }
}

// What our reader makes of the text, or nothing when it refuses it (with a FormatError).
std::optional<std::string> ours(const std::string& text) {
    try {
        return describe(json::parse(text));
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Invalid JSON: ", 0), 0u) << e.what();
        return std::nullopt;
    }
}

std::optional<std::string> reference(const std::string& text) {
    try {
        return describe(nlohmann::ordered_json::parse(text));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string d(double x) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "d%a", x);
    return buffer;
}
std::string s(const std::string& text) { return "s" + std::to_string(text.size()) + ":" + text; }

TEST(JsonReader, AcceptsEachFormAndReadsItExactly) {
    const std::pair<std::string, std::string> cases[] = {
        // numbers: ints while they have no fraction or exponent and fit 64 bits
        {"0", "i0"},
        {"-0", "i0"},
        {"-0.0", d(-0.0)},
        {"7", "i7"},
        {"-12", "i-12"},
        {"9223372036854775807", "i9223372036854775807"},
        {"9223372036854775808", d(9223372036854775808.0)},
        {"-9223372036854775808", "i-9223372036854775808"},
        {"-9223372036854775809", d(-9223372036854775808.0)},
        {"18446744073709551615", d(18446744073709551615.0)},
        {"123456789012345678901234567890", d(123456789012345678901234567890.0)},
        {"1000000000000000000", "i1000000000000000000"},
        {"0.1", d(0.1)},
        {"1E2", d(100.0)},
        {"1e+2", d(100.0)},
        {"25e-1", d(2.5)},
        {"-1.5E-3", d(-0.0015)},
        {"1.0", d(1.0)},
        {"0e0", d(0.0)},
        {"1e-400", d(0.0)},
        {"-1e-400", d(-0.0)},
        {"5e-324", d(5e-324)},
        {"2e-324", d(0.0)},                       // below half the smallest subnormal
        {"3e-324", d(5e-324)},                    // above it
        {"1.7976931348623157e308", d(1.7976931348623157e308)},
        {"0.30000000000000004", d(0.30000000000000004)},
        {"9007199254740993", "i9007199254740993"},
        {"9007199254740993.0", d(9007199254740992.0)},  // halfway, to even
        // literals, whitespace, a byte-order mark
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {" \t\r\n[ 1 ,\n2 ]\r\n", "[i1,i2,]"},
        {"\xEF\xBB\xBF{}", "{}"},
        // texts and escapes
        {R"("")", s("")},
        {R"("\"\\\/\b\f\n\r\t")", s("\"\\/\b\f\n\r\t")},
        {R"("\u0000")", s(std::string(1, '\0'))},
        {R"("\u0041\u00e9\u00E9\u20b9\uFFFF")", s("A\xC3\xA9\xC3\xA9\xE2\x82\xB9\xEF\xBF\xBF")},
        {R"("\ud83d\ude00")", s("\xF0\x9F\x98\x80")},
        {R"("\uD83D\uDE00x")", s("\xF0\x9F\x98\x80x")},
        {R"("\udbff\udfff")", s("\xF4\x8F\xBF\xBF")},
        {"\"\xF4\x8F\xBF\xBF \xE0\xA4\xA8 \xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \x7F\"",
         s("\xF4\x8F\xBF\xBF \xE0\xA4\xA8 \xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \x7F")},
        {"\"" + std::string(40, 'a') + "\\n" + std::string(17, 'b') + "\xE2\x82\xB9\"",
         s(std::string(40, 'a') + "\n" + std::string(17, 'b') + "\xE2\x82\xB9")},
        // containers: order kept, a later duplicate key replaces the value where the key first stood
        {R"({"b":1,"a":{"d":[],"c":{}}})", "{s1:b=i1,s1:a={s1:d=[],s1:c={},},}"},
        {R"({"a":1,"b":2,"a":[3]})", "{s1:a=[i3,],s1:b=i2,}"},
        {R"([[[[]]],{"":""}])", "[[[[],],],{s0:=s0:,},]"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ours(text), expected) << text;
    }
}

TEST(JsonReader, RefusesEachFaultSayingWhatAndWhere) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "line 1, column 1: unexpected end of input"},
        {" \n ", "line 2, column 2: unexpected end of input"},
        {"[1,\n  ]", "line 2, column 3: syntax error; expected a value"},
        {"{\"a\":1,}", "column 8: syntax error; expected a key"},
        {"{\"a\" 1}", "column 6: syntax error; expected ':'"},
        {"{1:2}", "expected a key"},
        {"[1 2]", "column 4: syntax error; expected ',' or ']'"},
        {"{\"a\":1]", "expected ',' or '}'"},
        {"[1]]", "column 4: syntax error; expected the end of the text"},
        {"1 2", "expected the end of the text"},
        {std::string("{}\0", 3), "expected the end of the text"},
        {"[", "unexpected end of input; expected a value"},
        {"[1", "unexpected end of input; expected ',' or ']'"},
        {"{\"a\"", "unexpected end of input; expected ':'"},
        // numbers
        {"-", "invalid number"},
        {"+1", "expected a value"},
        {".5", "expected a value"},
        {"1.", "invalid number"},
        {"1.e5", "invalid number"},
        {"01", "expected the end of the text"},
        {"-01", "expected the end of the text"},
        {"00", "expected the end of the text"},
        {"1e", "invalid number"},
        {"1e+", "invalid number"},
        {"--1", "invalid number"},
        {"0x10", "expected the end of the text"},
        {"NaN", "expected a value"},
        {"Infinity", "expected a value"},
        {"-Infinity", "invalid number"},
        {"1e400", "Invalid JSON: number out of range: 1e400"},
        {"[-1.8e308]", "Invalid JSON: number out of range: -1.8e308"},
        // literals
        {"tru", "invalid literal"},
        {"True", "expected a value"},
        {"nul", "invalid literal"},
        {"[falsey]", "expected ',' or ']'"},
        // whitespace other than space, tab, line feed and carriage return
        {"\v1", "expected a value"},
        {"\f1", "expected a value"},
        {"\xC2\xA0" "1", "expected a value"},
        {"\xEF\xBB[]", "expected a value"},  // a broken byte-order mark
        {"/* c */ 1", "expected a value"},
        // texts
        {"\"abc", "column 1: invalid string: missing closing quote"},
        {"\"abc\\", "missing closing quote"},
        {"\"a\\x\"", "column 3: invalid string: forbidden character after backslash"},
        {"\"\\u12\"", "'\\u' must be followed by 4 hex digits"},
        {"\"\\u12G4\"", "'\\u' must be followed by 4 hex digits"},
        {"\"\\u", "'\\u' must be followed by 4 hex digits"},
        {"\"\\ud800\"", "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {"\"\\ud800\\u0041\"", "must be followed by U+DC00..U+DFFF"},
        {"\"\\ud800\\ud800\"", "must be followed by U+DC00..U+DFFF"},
        {"\"\\ud800\\n\"", "must be followed by U+DC00..U+DFFF"},
        {"\"\\ud800x\"", "must be followed by U+DC00..U+DFFF"},
        {"\"\\udc00\"", "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {"\"\\ude00\\ud83d\"", "must follow U+D800..U+DBFF"},
        {"\"a\x01\"", "column 3: invalid string: control characters U+0000 to U+001F must be escaped"},
        {"\"\x1f\"", "must be escaped"},
        {"\"a\tb\"", "must be escaped"},
        {"\"a\nb\"", "must be escaped"},
        {std::string("\"ab\0\"", 5), "must be escaped"},
        {"\"" + std::string(30, 'x') + "\x1f\"", "column 32: invalid string: control characters"},
        // ill-formed UTF-8
        {"\"\x80\"", "column 2: invalid string: ill-formed UTF-8 byte"},
        {"\"\xBF\"", "ill-formed UTF-8"},
        {"\"\xC0\xAF\"", "ill-formed UTF-8"},          // overlong '/'
        {"\"\xC1\xBF\"", "ill-formed UTF-8"},          // overlong, two bytes
        {"\"\xE0\x80\xAF\"", "ill-formed UTF-8"},      // overlong, three bytes
        {"\"\xE0\x9F\xBF\"", "ill-formed UTF-8"},      // overlong U+07FF
        {"\"\xF0\x80\x80\xAF\"", "ill-formed UTF-8"},  // overlong, four bytes
        {"\"\xF0\x8F\xBF\xBF\"", "ill-formed UTF-8"},  // overlong U+FFFF
        {"\"\xED\xA0\x80\"", "ill-formed UTF-8"},      // a surrogate in UTF-8
        {"\"\xED\xBF\xBF\"", "ill-formed UTF-8"},
        {"\"\xED\xA0\xBD\xED\xB8\x80\"", "ill-formed UTF-8"},  // CESU-8: a surrogate pair in UTF-8
        {"\"\xF4\x90\x80\x80\"", "ill-formed UTF-8"},  // past U+10FFFF
        {"\"\xF5\x80\x80\x80\"", "ill-formed UTF-8"},
        {"\"\xF8\x88\x80\x80\x80\"", "ill-formed UTF-8"},
        {"\"\xFE\"", "ill-formed UTF-8"},
        {"\"\xFF\"", "ill-formed UTF-8"},
        {"\"\xC3\"", "ill-formed UTF-8"},              // truncated before the quote
        {"\"\xE2\x82\"", "ill-formed UTF-8"},
        {"\"\xF0\x9F\x98\"", "ill-formed UTF-8"},
        {"\"\xE2\x82", "ill-formed UTF-8"},            // truncated at the end of the text
        {"\"\xC3\xA9\xC3 \"", "column 4: invalid string: ill-formed UTF-8"},
        {"\"\\n\xC3\x28\"", "ill-formed UTF-8"},       // after an escape
        {"[1]\xff", "expected the end of the text"},
        {"\xff", "expected a value"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            json::parse(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const FormatError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Invalid JSON: ", 0), 0u) << message;
            EXPECT_NE(message.find(expected), std::string::npos) << "'" << text << "' gave: " << message;
        }
    }
}

// Multi-byte text is checked a stretch at a time (up to the next '"', '\\' or control character)
// rather than a character at a time: a fault is found, and placed, wherever it falls in such a
// stretch (at every offset from the 8-byte words and larger blocks that the checks read), cut short
// by whatever follows it, in a text with or without an escape before it; and valid characters at
// the same places read back exactly.
TEST(JsonReader, ChecksMultiByteTextWhereverAFaultFallsInAStretch) {
    // Devanagari with blanks and punctuation between its words, a two-byte and a four-byte
    // character, and ASCII: 112 bytes.
    const std::string base = "नमस्ते दुनिया, Quorvane का बिल ₹ 12 और é 😀 सब ठीक है।";
    std::vector<size_t> boundaries;  // where a character starts, and the end
    for (size_t i = 0; i <= base.size(); ++i)
        if (i == base.size() || (static_cast<unsigned char>(base[i]) & 0xC0) != 0x80) boundaries.push_back(i);
    ASSERT_GT(base.size(), 100u);

    const std::string faults[] = {
        "\xC3", "\xE0", "\xE0\xA4", "\xF0", "\xF0\x9F", "\xF0\x9F\x98",  // cut short
        "\x80", "\xBF", "\xA4\xA8",                                      // continuation bytes without a lead
        "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xE0\x80\x80", "\xF0\x8F\xBF\xBF",  // overlong
        "\xED\xA0\x80", "\xED\xBF\xBF",                                  // surrogates
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",  // past U+10FFFF
        "\xFE", "\xFF",
    };
    const std::string valid[] = {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xE0\xA4\xA8", "\xED\x9F\xBF", "\xEE\x80\x80",
                                 "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
    struct Before {
        std::string json, text;
    };
    const Before befores[] = {{"", ""}, {"\\t", "\t"}};  // the plain text, and one that holds an escape
    struct After {
        std::string json, text;  // the text is empty where the JSON text does not end
    };
    const After afters[] = {{"\"", ""}, {"\\n\"", "\n"}, {"\\u20b9\"", "\xE2\x82\xB9"}, {"\x01\"", ""}, {"", ""}};

    for (const auto& before : befores) {
        for (const size_t at : boundaries) {
            for (const bool restOfBase : {true, false}) {
                for (const auto& after : afters) {
                    const std::string head = "\"" + before.json + base.substr(0, at);
                    const std::string tail = (restOfBase ? base.substr(at) : std::string()) + after.json;
                    const std::string column = "column " + std::to_string(head.size() + 1) + ": ";
                    for (const auto& fault : faults) {
                        const std::string text = head + fault + tail;
                        try {
                            json::parse(text);
                            ADD_FAILURE() << "accepted '" << text << "'";
                        } catch (const FormatError& e) {
                            EXPECT_NE(std::string(e.what()).find(column + "invalid string: ill-formed UTF-8 byte"),
                                      std::string::npos)
                                << "'" << text << "' gave: " << e.what();
                        }
                    }
                    for (const auto& character : valid) {
                        const std::string text = head + character + tail;
                        if (after.json == "\x01\"") {
                            EXPECT_EQ(ours(text), std::nullopt) << text;  // the control character is refused
                        } else if (after.json.empty()) {
                            try {
                                json::parse(text);
                                ADD_FAILURE() << "accepted '" << text << "'";
                            } catch (const FormatError& e) {
                                EXPECT_NE(std::string(e.what()).find("column 1: invalid string: missing closing quote"),
                                          std::string::npos)
                                    << "'" << text << "' gave: " << e.what();
                            }
                        } else {
                            const std::string expected = before.text + base.substr(0, at) + character +
                                                         (restOfBase ? base.substr(at) : std::string()) + after.text;
                            ASSERT_EQ(ours(text), s(expected)) << text;
                        }
                    }
                }
            }
        }
    }
}

// Every lead byte with every second byte, and after them the continuations that matter to the
// lead (none, at the edges of their range, just outside it), in the middle of a Devanagari
// stretch: refused and accepted exactly as the reference parser does.
TEST(JsonReader, ChecksEveryLeadAndSecondByteAsTheReferenceParserDoes) {
    const std::string around = "\xE0\xA4\xA8\xE0\xA4\xAE";  // नम
    const std::vector<std::string> notALead = {""};
    const std::vector<std::string> twoBytes = {"", "\x80"};
    const std::vector<std::string> threeBytes = {"", "\x80", "\xBF", "\x7F", "\xC0"};
    const std::vector<std::string> fourBytes = {"", "\x80", "\x80\x80", "\xBF\xBF", "\x80\x7F", "\x80\xC0", "\x7F\x80", "\xC0\x80"};
    size_t accepted = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        const auto& continuations = lead < 0xC2 || lead > 0xF4 ? notALead
                                    : lead >= 0xF0             ? fourBytes
                                    : lead >= 0xE0             ? threeBytes
                                                               : twoBytes;
        for (unsigned second = 0; second <= 0xFF; ++second) {
            for (const auto& rest : continuations) {
                std::string sequence{static_cast<char>(lead), static_cast<char>(second)};
                sequence += rest;
                const std::string text = "[\"" + around + around + sequence + around + "\"]";
                // accept() first: the reference's exceptions would make this slow.
                const auto expected = nlohmann::ordered_json::accept(text) ? reference(text) : std::nullopt;
                ASSERT_EQ(ours(text), expected) << text;
                accepted += expected.has_value();
            }
        }
    }
    EXPECT_GT(accepted, 2000u);  // the lead bytes of valid characters with their valid second bytes
}

TEST(JsonReader, LimitsComeBeforeTheWork) {
    json::Limits limits;
    limits.maxDepth = 3;
    EXPECT_EQ(ours("[{\"a\":[]}]"), "[{s1:a=[],},]");
    try {
        json::parse("[{\"a\":[[]]}]", limits);
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Invalid JSON: nesting deeper than 3 levels");
    }
    limits.maxBytes = 4;
    try {
        json::parse("12345", limits);
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Invalid JSON: the text is 5 bytes, more than the 4 allowed");
    }
}

// Random documents of every form, written with random blanks, escapes and number spellings.
class DocumentMaker {
public:
    explicit DocumentMaker(uint64_t seed) : _random(seed) {}

    std::string document() {
        std::string out;
        value(out, 0);
        blanks(out);
        return out;
    }

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_random); }

private:
    void blanks(std::string& out) {
        static const char kinds[] = {' ', '\t', '\n', '\r'};
        if (below(3) != 0) return;
        for (size_t n = below(4) + 1; n > 0; --n) out += kinds[below(4)];
    }

    void value(std::string& out, int depth) {
        blanks(out);
        const size_t pick = below(depth >= 5 ? 6 : 9);
        switch (pick) {
        case 0: out += "null"; break;
        case 1: out += below(2) ? "true" : "false"; break;
        case 2:
        case 3: number(out); break;
        case 4:
        case 5: text(out); break;
        case 6:
        case 7: {
            out += '[';
            const size_t n = below(6);
            for (size_t i = 0; i < n; ++i) {
                if (i > 0) out += ',';
                value(out, depth + 1);
            }
            blanks(out);
            out += ']';
            break;
        }
        default: {
            out += '{';
            const size_t n = below(6);
            for (size_t i = 0; i < n; ++i) {
                if (i > 0) out += ',';
                blanks(out);
                key(out);
                blanks(out);
                out += ':';
                value(out, depth + 1);
            }
            blanks(out);
            out += '}';
        }
        }
    }

    void key(std::string& out) {
        static const char* const common[] = {"\"id\"", "\"name\"", "\"qty\"", "\"a\"", "\"\"", "\"n\\u00e4me\""};
        if (below(3) != 0) out += common[below(std::size(common))];  // repeats, duplicates in one object too
        else text(out);
    }

    void digits(std::string& out, size_t n, bool leadingZeroAllowed) {
        for (size_t i = 0; i < n; ++i) out += static_cast<char>('0' + (i == 0 && !leadingZeroAllowed ? 1 + below(9) : below(10)));
    }

    void number(std::string& out) {
        static const char* const edges[] = {"-0", "0", "-0.0", "9223372036854775807", "9223372036854775808",
                                            "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
                                            "18446744073709551616", "5e-324", "2e-324", "1e-400", "1.7976931348623157e308",
                                            "4.9406564584124654e-324", "2.2250738585072011e-308", "0.1", "1E2"};
        if (below(8) == 0) {
            out += edges[below(std::size(edges))];
            return;
        }
        if (below(2)) out += '-';
        if (below(4) == 0) out += '0';
        else digits(out, 1 + below(below(4) == 0 ? 25 : 6), false);
        if (below(3) == 0) {
            out += '.';
            digits(out, 1 + below(below(4) == 0 ? 20 : 4), true);
        }
        if (below(4) == 0) {
            out += below(2) ? 'e' : 'E';
            const size_t sign = below(3);
            if (sign == 1) out += '+';
            if (sign == 2) out += '-';
            digits(out, 1 + below(3), true);  // up to 999: some overflow, some underflow
        }
    }

    void text(std::string& out) {
        static const char* const pieces[] = {
            "a", "Z", " ", "~", "\x7F", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0000",
            "\\u001f", "\\u00e9", "\\u00C9", "\\u20B9", "\\uffff", "\\ud83d\\ude00", "\\uDBFF\\uDFFF",
            "\xC3\xA9", "\xE0\xA4\xA8", "\xE2\x82\xB9", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD",
            "0123456789abcdefghij",  // long plain runs cross the reader's word boundaries
        };
        out += '"';
        for (size_t n = below(below(5) == 0 ? 40 : 8); n > 0; --n) out += pieces[below(std::size(pieces))];
        out += '"';
    }

    std::mt19937_64 _random;
};

// Our contract and nlohmann's parser part in two places, which the documents avoid or allow for:
// nesting past our limit (not generated), and a NUL byte outside a text, where nlohmann's parser
// takes the input to end ("{}\0x" reads as {}) while ours refuses it as trailing text.
TEST(JsonReader, ReadsGeneratedDocumentsAsTheReferenceParserDoes) {
    DocumentMaker maker(20251217);
    size_t accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = maker.document();
        const auto expected = reference(text);
        ASSERT_EQ(ours(text), expected) << text;
        accepted += expected.has_value();
    }
    EXPECT_GT(accepted, 3000u);  // the documents mostly hold: the comparison is of values, not of refusals
}

TEST(JsonReader, RefusesBrokenDocumentsAsTheReferenceParserDoes) {
    DocumentMaker maker(77);
    static const char bytes[] = {'"', '\\', '}', ']', '{', '[', ',', ':', '0', '-', '.', 'e', ' ', 'u', 'd',
                                 '\0', '\x1f', '\x80', '\xBF', '\xC0', '\xC3', '\xE0', '\xED', '\xF0', '\xF4', '\xFF'};
    size_t refused = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text = maker.document();
        if (text.size() < 2) continue;
        if (i % 2 == 0) {
            text.resize(maker.below(text.size()));
        } else {
            const size_t at = maker.below(text.size());
            text[at] = maker.below(4) == 0 ? static_cast<char>(maker.below(256)) : bytes[maker.below(std::size(bytes))];
        }
        const auto expected = text.find('\0') == std::string::npos ? reference(text) : std::nullopt;
        ASSERT_EQ(ours(text), expected) << text;
        refused += !expected.has_value();
    }
    EXPECT_GT(refused, 2000u);
}

}  // namespace
}  // namespace quorvane
