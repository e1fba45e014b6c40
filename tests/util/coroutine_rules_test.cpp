// g++ 12 destroys a lambda written inside a co_await expression twice (once at the suspension,
// once at the end of the full expression): captured values are released twice, which freed a
// printed PDF's bytes while they were still in use. The application's sources must build such a
// lambda in a statement of its own and await it afterwards; this test reads them and names every
// place that does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The text with comments, string and character literals blanked (newlines kept, for line numbers).
std::string withoutCommentsAndLiterals(const std::string& text) {
    // Blanking writes to out but reads from text, so every look-back and look-ahead sees the
    // original characters.
    std::string out = text;
    // A small state machine that moves from code into a comment or literal and back, one character
    // at a time.
    enum class In { Code, LineComment, BlockComment, String, Char, RawString } in = In::Code;
    std::string rawEnd;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (in) {
        case In::Code:
            // Only the first slash is blanked here; the second is blanked on the next pass, in the
            // comment state.
            if (c == '/' && next == '/') in = In::LineComment, out[i] = ' ';
            else if (c == '/' && next == '*') in = In::BlockComment, out[i] = ' ';
            else if (c == 'R' && next == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
                const size_t open = text.find('(', i + 2);
                // With no '(' after it, this is not a raw string, and scanning goes on as code.
                if (open == std::string::npos) break;
                rawEnd = ")" + text.substr(i + 2, open - i - 2) + "\"";
                in = In::RawString;
                i = open;
            } else if (c == '"') in = In::String;
            else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])))) in = In::Char;
            break;
        case In::LineComment:
            if (c == '\n') in = In::Code;
            else out[i] = ' ';
            break;
        case In::BlockComment:
            if (c == '*' && next == '/') in = In::Code, out[i] = out[i + 1] = ' ', ++i;
            else if (c != '\n') out[i] = ' ';
            break;
        case In::String:
        case In::Char:
            // A backslash blanks itself and the escaped character, so an escaped `\"` does not end
            // the literal.
            if (c == '\\') out[i] = ' ', out[i + 1] = ' ', ++i;
            else if (c == (in == In::String ? '"' : '\'')) in = In::Code;
            else if (c != '\n') out[i] = ' ';
            break;
        case In::RawString:
            // The closing delimiter is kept, and only the body between the delimiters is blanked.
            if (text.compare(i, rawEnd.size(), rawEnd) == 0) {
                i += rawEnd.size() - 1;
                in = In::Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        }
    }
    return out;
}

// "file:line" of every co_await whose statement (up to its first ';') holds a lambda.
std::vector<std::string> lambdasInsideCoAwait(const fs::path& file, const std::string& source) {
    // A capture list holds no brackets or semicolons and is followed by '(', '{', mutable or '->'.
    // This keeps `list[0],` and a structured binding `[key, value] :` out of the matches.
    static const std::regex lambda(R"(\[[^\[\];]*\]\s*(\(|\{|mutable\b|->))");
    static const std::regex coAwait(R"(\bco_await\b)");
    const std::string code = withoutCommentsAndLiterals(source);
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), coAwait); it != std::sregex_iterator(); ++it) {
        const size_t start = static_cast<size_t>(it->position());
        // The statement runs to the first ';' after co_await. In `co_await f([]() -> int { return
        // 1; })` the capture list still falls before that ';', so the lambda is found.
        const size_t end = code.find(';', start);
        const std::string statement = code.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (std::regex_search(statement, lambda)) {
            // Blanking kept every newline, so counting them in the blanked code gives the source
            // line.
            const auto line = 1 + std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(start), '\n');
            found.push_back(file.string() + ":" + std::to_string(line));
        }
    }
    return found;
}

// The last three cases hold brackets inside a string, a comment and a raw string. They pass only
// because those are blanked before matching.
TEST(CoroutineRules, TheScannerSeesLambdasInsideAwaitsOnly) {
    const struct {
        const char* source;
        bool flagged;
    } cases[] = {
        {"co_await run([bytes](int) { return bytes; });", true},
        {"co_await QtConcurrent::run([queue, pdf] { submit(queue, pdf); });", true},
        {"co_await f(x, [&]() mutable { ++x; });", true},
        {"co_await f([]() -> int { return 1; });", true},
        {"auto job = [pdf] { submit(pdf); };\nco_await QtConcurrent::run(job);", false},
        {"co_await send(list[0], map[key]);", false},
        {"co_await f(\"[x] (not code)\"); // [y] { }", false},
        {"for (auto& [key, value] : co_await entries()) use(key);", false},
        {"co_await f(R\"([x]{ })\");", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!lambdasInsideCoAwait("case", c.source).empty(), c.flagged) << c.source;
    }
}

TEST(CoroutineRules, NoLambdaIsBuiltInsideACoAwait) {
    // The source root lies two folders above the test data folder, and only its app and host trees
    // are read.
    const fs::path root = fs::path(QUORVANE_TEST_DATA) / ".." / "..";
    std::vector<std::string> found;
    size_t files = 0;
    for (const char* folder : {"app", "host"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            ++files;
            // Paths relative to the root keep each failure message short, as "app/…:line".
            for (auto& place : lambdasInsideCoAwait(fs::relative(entry.path(), root), text.str()))
                found.push_back(std::move(place));
        }
    }
    // Without this guard, a wrong root would scan nothing and the test would pass with no
    // failures.
    EXPECT_GT(files, 100u) << "the sources were not found under " << root;
    for (const auto& place : found)
        ADD_FAILURE() << place << ": a lambda built inside a co_await (build it in its own statement first)";
}

}  // namespace
