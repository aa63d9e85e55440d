// Parameter tables read as tables: each row, a call Add<Type>(list, ...), takes one line where it fits in
// the column limit, and two where it does not, the second aligned after the row's '{'; only a row whose
// fields two such lines cannot hold takes more. clang-format spreads a long row over a line per field, so
// a row of several lines stands where formatting is off ("// clang-format off" to "// clang-format on"),
// and every such stretch ends in its own file.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kColumnLimit = 120; // .clang-format's ColumnLimit

// The directories of tracked sources; the build trees beside them are left out.
const char* const kSourceDirs[] = {"effects", "framework", "noise", "sdk", "pipl", "host", "tools", "bench", "tests"};
// The helpers themselves: AddPercentSlider hands a fixed slider's fields on, which is no row of a table.
const char* const kNotTables[] = {"framework/params.cpp"};

std::string Trim(const std::string& s)
{
    const std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Columns as clang-format counts them: characters, not UTF-8 bytes.
std::size_t Columns(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char c : s) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A line without its trailing // comment.
std::string CodeOf(const std::string& line)
{
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            i += c == '\\';
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (line.compare(i, 2, "//") == 0) {
            return line.substr(0, i);
        }
    }
    return line;
}

// The fields of a row's braces, split at the commas outside strings and brackets.
std::vector<std::string> Fields(const std::string& body)
{
    std::vector<std::string> fields;
    std::string field;
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (quote) {
            field += c;
            if (c == '\\' && i + 1 < body.size()) {
                field += body[++i];
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == ',' && depth == 0) {
            fields.push_back(Trim(field));
            field.clear();
        } else {
            quote = c == '"' || c == '\'' ? c : 0;
            depth += (c == '(' || c == '[' || c == '{') - (c == ')' || c == ']' || c == '}');
            field += c;
        }
    }
    fields.push_back(Trim(field));
    return fields;
}

// Whether two lines hold the row (given on one line): the first filled with fields as far as they fit, the
// rest on the second, aligned after the '{'. A row of another shape must fit in two lines as it is.
bool TwoLinesHold(const std::string& joined)
{
    static const std::regex shape(R"(^(\s*Add[A-Z]\w*\(list, \{)(.*)(\}\);)$)");
    std::smatch m;
    if (!std::regex_match(joined, m, shape)) {
        return true;
    }
    const std::string prefix = m[1];
    const std::vector<std::string> fields = Fields(m[2]);
    std::string first = prefix + fields[0] + ",";
    std::size_t k = 1;
    while (k + 1 < fields.size() && Columns(first + " " + fields[k] + ",") <= kColumnLimit) {
        first += " " + fields[k++] + ",";
    }
    std::string second = std::string(Columns(prefix), ' ');
    for (std::size_t j = k; j < fields.size(); ++j) {
        second += fields[j] + (j + 1 < fields.size() ? ", " : "});");
    }
    return Columns(first) <= kColumnLimit && Columns(second) <= kColumnLimit;
}

// Whether the lines after a row's first start at or past the column after its '{', which the first holds.
bool AlignedAfterBrace(const std::vector<std::string>& lines, std::size_t first, std::size_t last)
{
    const std::size_t brace = lines[first].find("(list, {");
    if (brace == std::string::npos) {
        return false;
    }
    for (std::size_t k = first + 1; k <= last; ++k) {
        if (lines[k].find_first_not_of(' ') < brace + 8) {
            return false;
        }
    }
    return true;
}

// What is wrong with the layout of one source's rows and formatter markers; one message a fault.
std::vector<std::string> LayoutFaults(const std::string& name, const std::string& text, bool checkRows)
{
    static const std::regex rowStart(R"(^\s*Add[A-Z]\w*\((list,.*)?$)");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::vector<std::string> faults;
    bool off = false;
    std::size_t offLine = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string t = Trim(lines[i]);
        const std::string at = name + ":" + std::to_string(i + 1) + ": ";
        if (StartsWith(t, "// clang-format off") || StartsWith(t, "/* clang-format off")) {
            off = true;
            offLine = i + 1;
            continue;
        }
        if (StartsWith(t, "// clang-format on") || StartsWith(t, "/* clang-format on")) {
            off = false;
            continue;
        }
        if (!checkRows || !std::regex_match(lines[i], rowStart)) {
            continue;
        }
        std::size_t last = i;
        while (last + 1 < lines.size() && !Trim(CodeOf(lines[last])).ends_with(");")) {
            ++last;
        }
        // The row on one line: the first line's indent, the next lines joined after a bracket or a space.
        std::string joined = lines[i];
        for (std::size_t k = i + 1; k <= last; ++k) {
            const char end = joined.empty() ? ' ' : joined.back();
            joined += (end == '(' || end == '{' ? "" : " ") + Trim(lines[k]);
        }
        const std::size_t count = last - i + 1;
        const bool fits = Columns(joined) <= kColumnLimit;
        if (fits && count > 1) {
            faults.push_back(at + "the row fits in one line but takes " + std::to_string(count));
        } else if (count > 2 && TwoLinesHold(joined)) {
            faults.push_back(at + "the row takes " + std::to_string(count) + " lines where two hold it");
        } else if (count > 1 && !off) {
            faults.push_back(at + "the row of " + std::to_string(count) +
                             " lines stands where clang-format would spread it: put the table between "
                             "// clang-format off and // clang-format on");
        } else if (count > 1 && !AlignedAfterBrace(lines, i, last)) {
            faults.push_back(at + "the row's next lines do not start under its first field, after its '{'");
        }
        for (std::size_t k = i; k <= last; ++k) {
            if (Columns(lines[k]) > kColumnLimit) {
                faults.push_back(name + ":" + std::to_string(k + 1) + ": a line of the row passes " +
                                 std::to_string(kColumnLimit) + " columns");
            }
        }
        i = last;
    }
    if (off) {
        faults.push_back(name + ":" + std::to_string(offLine) +
                         ": clang-format is turned off and not on again before the end of the file");
    }
    return faults;
}

std::string Joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v) {
        s += x + "\n";
    }
    return s;
}

TEST(ParamTables, CheckerFindsEachFault)
{
    const std::string pad(60, 'x');
    const std::string half(36, 'x');
    struct Case {
        const char* what;
        std::string text;
        const char* fault; // a part of the one message expected; empty for none
    };
    const Case cases[] = {
        {"short rows", "    AddPoint(list, {.name = \"A\", .id = 1});\n    AddGroupEnd(list, {.id = 2});\n", ""},
        {"rows with comments",
         "    AddPoint(list, {.name = \"A//B\", .id = 1}); // the centre\n    AddGroupEnd(list, {.id = 2});\n", ""},
        {"a short row over two lines", "    AddPoint(list, {.name = \"A\",\n                    .id = 1});\n",
         "fits in one line but takes 2"},
        {"a long row of two lines, formatting off",
         "// clang-format off\n    AddPopup(list, {.name = \"" + pad + "\", .id = 1,\n                    .items = \"" +
             pad + "\"});\n// clang-format on\n",
         ""},
        {"a long row of two lines, formatting on",
         "    AddPopup(list, {.name = \"" + pad + "\", .id = 1,\n                    .items = \"" + pad + "\"});\n",
         "put the table between"},
        {"a long row a field a line",
         "// clang-format off\n    AddPopup(list, {.name = \"" + pad + "\",\n .id = 1,\n .items = \"" + pad +
             "\"});\n// clang-format on\n",
         "takes 3 lines where two hold it"},
        {"a long row split after its name",
         "    AddPopup(\n        list,\n        {.name = \"" + half + "\", .id = 1, .items = \"" + half + "\"});\n",
         "takes 3 lines where two hold it"},
        {"a long row of two lines, not aligned",
         "// clang-format off\n    AddPopup(list, {.name = \"" + pad + "\", .id = 1,\n        .items = \"" + pad +
             "\"});\n// clang-format on\n",
         "do not start under its first field"},
        {"a long row of two lines, broken after the list",
         "// clang-format off\n    AddPopup(list,\n             {.name = \"" + half + "\", .id = 1, .items = \"" +
             std::string(30, 'x') + "\"});\n// clang-format on\n",
         "do not start under its first field"},
        {"a row of three lines that two cannot hold",
         "// clang-format off\n    AddPopup(list, {.name = \"" + pad + "\",\n                    .items = \"" + pad +
             "\",\n                    .text = \"" + pad + "\"});\n// clang-format on\n",
         ""},
        {"a row line past the limit",
         "// clang-format off\n    AddPopup(list, {.name = \"" + pad + pad + "\", .id = 1});\n// clang-format on\n",
         "passes 120 columns"},
        {"formatting left off", "// clang-format off\n    AddGroupEnd(list, {.id = 2});\n", "not on again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> faults = LayoutFaults("t.cpp", c.text, true);
        if (std::string(c.fault).empty()) {
            EXPECT_TRUE(faults.empty()) << Joined(faults);
        } else {
            ASSERT_EQ(faults.size(), 1u) << Joined(faults);
            EXPECT_NE(faults[0].find(c.fault), std::string::npos) << faults[0];
        }
    }
}

TEST(ParamTables, EveryTableKeepsARowALine)
{
    const fs::path root = NIMBRA_SOURCE_DIR;
    std::vector<std::string> faults;
    std::vector<std::string> effectsWithRows;
    for (const char* dir : kSourceDirs) {
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const fs::path& p = entry.path();
            if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) {
                continue;
            }
            const std::string name = fs::relative(p, root).generic_string();
            bool table = true;
            for (const char* n : kNotTables) {
                table = table && name != n;
            }
            std::ifstream in(p, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::vector<std::string> found = LayoutFaults(name, text.str(), table);
            faults.insert(faults.end(), found.begin(), found.end());
            if (StartsWith(name, "effects/") && text.str().find("ParamList list = BeginParams(") != std::string::npos) {
                effectsWithRows.push_back(name);
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << Joined(faults);
    // The scan reached the effects' tables (51 deliverables, one ParamsSetup each).
    EXPECT_GE(effectsWithRows.size(), 51u);
}

} // namespace
