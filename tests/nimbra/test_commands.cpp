// nimbra help, list, about, params and demo.
#include <algorithm>
#include <cstring>
#include <memory>
#include <variant>

#include "tests/nimbra/nimbra_test.h"
#include "tests/support/effect_test.h"

namespace nimbra_test {
namespace {

// A small JSON reader: enough to check that `params --json` is well formed and has its shape.
struct Json {
    // The kind says which of the other fields holds the value; a parsed null keeps the default
    // kNull, and the fields that do not match the kind stay empty or zero.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    // Object members in the order they were read, duplicates included; Keys returns this order, so
    // tests compare the order of keys as well.
    std::vector<std::pair<std::string, Json>> members;

    // Linear search that returns the first member with the key; on a miss it records a non-fatal
    // test failure and returns a shared empty value, so chained lookups such as p["flags"].items
    // still run and the test goes on.
    const Json& operator[](const std::string& key) const
    {
        static const Json kMissing;
        for (const auto& [k, v] : members) {
            if (k == key) {
                return v;
            }
        }
        ADD_FAILURE() << "no member " << key;
        return kMissing;
    }
    // Unlike operator[], a missing key here is not a failure, so tests use it to check that a
    // member is absent.
    bool Has(const std::string& key) const
    {
        return std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    }
    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys;
        for (const auto& m : members) {
            keys.push_back(m.first);
        }
        return keys;
    }
};

// A recursive-descent parser over a borrowed string: i_ is the one cursor that every method
// advances, and a false return leaves i_ wherever reading stopped.
class JsonReader {
public:
    // Only a reference is kept, so the text must outlive the reader; a temporary reader over r.out
    // used within one expression meets this.
    explicit JsonReader(const std::string& text) : s_(text) { }
    bool Parse(Json* out)
    {
        if (!Value(out)) {
            return false;
        }
        Space();
        // Checks the whole input: a valid value followed by anything but whitespace, such as "{}
        // x", fails.
        return i_ == s_.size();
    }

private:
    void Space()
    {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
        }
    }
    // Advances only on a full match, so a failed "true" leaves i_ in place for the "false"
    // attempt.
    bool Literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (s_.compare(i_, n, word) != 0) {
            return false;
        }
        i_ += n;
        return true;
    }
    // Reads a quoted string that starts at the opening quote and appends the unescaped characters
    // to *out without clearing it first.
    bool String(std::string* out)
    {
        if (i_ >= s_.size() || s_[i_] != '"') {
            return false;
        }
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            // JSON requires raw control characters below 0x20 to be escaped, so an unescaped
            // newline inside a string fails the parse.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (i_ >= s_.size()) {
                    return false;
                }
                const char e = s_[i_++];
                switch (e) {
                case '"':
                case '\\':
                case '/': c = e; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u':
                    if (i_ + 4 > s_.size()) {
                        return false;
                    }
                    c = static_cast<char>(std::stoi(s_.substr(i_, 4), nullptr, 16));
                    i_ += 4;
                    break;
                default: return false;
                }
            }
            *out += c;
        }
        // Reaching the end of the text without a closing quote fails; otherwise the closing quote
        // is consumed.
        if (i_ >= s_.size()) {
            return false;
        }
        ++i_;
        return true;
    }
    bool Value(Json* out)
    {
        // Dispatches on the first non-space character: a brace, a bracket, a quote, a literal, or
        // else a number.
        Space();
        if (i_ >= s_.size()) {
            return false;
        }
        const char c = s_[i_];
        if (c == '{') {
            out->kind = Json::kObject;
            ++i_;
            Space();
            // An empty object is accepted here; past this point each member needs a string key, so
            // a trailing comma as in {"a":1,} fails when String meets the brace.
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return true;
            }
            while (true) {
                Space();
                std::string key;
                if (!String(&key)) {
                    return false;
                }
                Space();
                if (i_ >= s_.size() || s_[i_++] != ':') {
                    return false;
                }
                Json v;
                if (!Value(&v)) {
                    return false;
                }
                out->members.emplace_back(key, std::move(v));
                Space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                // After a member only a comma or the closing brace may follow; anything else, or
                // the end of the text, fails.
                return i_ < s_.size() && s_[i_++] == '}';
            }
        }
        if (c == '[') {
            out->kind = Json::kArray;
            ++i_;
            Space();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return true;
            }
            while (true) {
                // A trailing comma as in [1,] fails here: Value meets the bracket, which no branch
                // accepts, and the number branch reads no characters.
                Json v;
                if (!Value(&v)) {
                    return false;
                }
                out->items.push_back(std::move(v));
                Space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                return i_ < s_.size() && s_[i_++] == ']';
            }
        }
        if (c == '"') {
            out->kind = Json::kString;
            return String(&out->text);
        }
        // Short-circuit evaluation: "false" is tried only when "true" did not match.
        if (Literal("true") || Literal("false")) {
            out->kind = Json::kBool;
            // Both words end in e, so the second-last letter tells them apart: "true" ends in "ue"
            // and "false" ends in "se". The cursor already sits just past the word.
            out->boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
            return true;
        }
        // A null keeps kind kNull from the default Json.
        if (Literal("null")) {
            return true;
        }
        const size_t start = i_;
        // Takes the longest run of sign, digit, point and exponent characters and converts it with
        // std::stod; an unquoted word yields an empty run and fails.
        while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_])) {
            ++i_;
        }
        if (i_ == start) {
            return false;
        }
        out->kind = Json::kNumber;
        out->number = std::stod(s_.substr(start, i_ - start));
        return true;
    }

    const std::string& s_;
    size_t i_ = 0;
};

// Uses EXPECT, not ASSERT, so a failed run or parse still returns a Json; with an empty value,
// each later lookup reports its own missing member instead of ending the test.
Json ParamsJson(const TempDir& dir, const std::string& effect)
{
    const RunResult r = RunNimbra(dir, {"params", effect, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    Json json;
    EXPECT_TRUE(JsonReader(r.out).Parse(&json)) << r.out;
    return json;
}

// `params EFFECT` as text shows `line`, and `mark`, which the line holds, nowhere else.
void ExpectParamsLineOnce(const TempDir& dir, const std::string& effect, const std::string& line,
                          const std::string& mark)
{
    const RunResult text = RunNimbra(dir, {"params", effect});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
    // find and rfind agree only when the mark occurs at most once (both give npos when it is
    // absent); since the line holds the mark and was just found, this means exactly once.
    EXPECT_EQ(text.out.find(mark), text.out.rfind(mark)) << text.out;
}

// Items that are not numbers read as 0, the default of Json::number.
std::vector<double> Numbers(const Json& array)
{
    std::vector<double> out;
    for (const Json& j : array.items) {
        out.push_back(j.number);
    }
    return out;
}

std::vector<std::string> Texts(const Json& array)
{
    std::vector<std::string> out;
    for (const Json& j : array.items) {
        out.push_back(j.text);
    }
    return out;
}

// Each command's own --help must match "help COMMAND" word for word; a bare run and an unknown
// help topic both exit with status 2, and the bare run prints its usage on stderr.
TEST(Commands, HelpAndUsage)
{
    TempDir dir;
    const RunResult overview = RunNimbra(dir, {"help"});
    EXPECT_EQ(overview.status, 0);
    for (const char* command : {"list", "about", "params", "render", "demo"}) {
        EXPECT_NE(overview.out.find(std::string("nimbra ") + command), std::string::npos) << command;
        const RunResult own = RunNimbra(dir, {command, "--help"});
        EXPECT_EQ(own.status, 0) << command;
        EXPECT_EQ(own.out, RunNimbra(dir, {"help", command}).out) << command;
        EXPECT_NE(own.out.find(std::string("usage: nimbra ") + command), std::string::npos) << command;
    }
    const RunResult render = RunNimbra(dir, {"render", "--help"});
    // "#INDEX" and "%04d" are looked for as literal text in the render help.
    for (const char* option : {"--depth", "--frames", "--fps", "--time", "--quality", "--downsample", "--par", "--host",
                               "--threads", "--layer", "#INDEX", "%04d"}) {
        EXPECT_NE(render.out.find(option), std::string::npos) << option;
    }
    const RunResult bare = RunNimbra(dir, {});
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.err.find("usage:"), std::string::npos);
    EXPECT_EQ(RunNimbra(dir, {"help", "bogus"}).status, 2);
}

TEST(Commands, ListShowsEveryDeliverableOnce)
{
    TempDir dir;
    // With false as the third argument, the listing has one line for each built .aex file and no
    // QM Probe; without it, the second run shows exactly one more line, the probe.
    const RunResult r = RunNimbra(dir, {"list"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    int built = 0;
    for (const auto& e : fs::directory_iterator(NIMBRA_PLUGIN_DIR)) {
        built += e.path().extension() == ".aex";
    }
    EXPECT_EQ(CountLines(r.out), built) << r.out;
    // The trailing spaces require the name to be followed by padding rather than by more of a
    // longer name.
    EXPECT_NE(r.out.find("QM Clarifex  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ADBE Clarifex"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("QM Probe"), std::string::npos) << r.out;

    const RunResult probe = RunNimbra(dir, {"list"});
    EXPECT_EQ(CountLines(probe.out), built + 1);
    EXPECT_NE(probe.out.find("QM Probe"), std::string::npos);
}

TEST(Commands, AboutShowsTheTextAndIdentity)
{
    TempDir dir;
    // The effect is found by display name or by match name, whatever the case: each of the three
    // spellings must give the same About text.
    for (const char* name : {"clarifex", "QM CLARIFEX", "adbe clarifex"}) {
        const RunResult r = RunNimbra(dir, {"about", name});
        ASSERT_EQ(r.status, 0) << r.err;
        // rfind from position 0 can only match at the start, so this checks that the output begins
        // with the name, version and description.
        EXPECT_EQ(r.out.rfind("QM Clarifex, v4.0.0\nQuick Video Clarifex.\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("match name:    ADBE Clarifex"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("category:      Quillmoor NIMBRA"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("0x02000000 (deep colour aware)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("4.0.0 release, build 1"), std::string::npos) << r.out;
    }
}

TEST(Commands, ParamsListsRangesDefaultsAndFlags)
{
    TempDir dir;
    const RunResult clarifex = RunNimbra(dir, {"params", "Clarifex"});
    ASSERT_EQ(clarifex.status, 0) << clarifex.err;
    EXPECT_NE(clarifex.out.find("#3  Amount            fixed_slider  valid 0.0% to 100.0%, slider 0.0% to 100.0%, "
                                "default 75.0%"),
              std::string::npos)
        << clarifex.out;

    const RunResult probe = RunNimbra(dir, {"params", "probe"});
    ASSERT_EQ(probe.status, 0) << probe.err;
    for (const char* line :
         {"items 1 \"Report\", 2 \"Iterate\", 3 \"Copy\", 4 \"Fail\", 5 \"Leak\", 6 \"Idle\"; "
          "default 1 (Report)",
          "valid 0 to 1000, slider 0 to 100, default 10 (shared label: set as #2)",
          "valid -10.00 to 10.00, slider -5.00 to 5.00, default 1.00", "default 45 degrees", "default off (\"On\")",
          "default #0A141E", "default 50%,25%", "default none", "default self", "group [start_collapsed]",
          "default 2 [disabled] (shared label: set as #13)"}) {
        EXPECT_NE(probe.out.find(line), std::string::npos) << line << " in\n" << probe.out;
    }
}

TEST(Commands, ParamsJsonHasOneObjectPerParameter)
{
    TempDir dir;
    const Json clarifex = ParamsJson(dir, "clarifex");
    EXPECT_EQ(clarifex["effect"].text, "QM Clarifex");
    EXPECT_EQ(clarifex["match_name"].text, "ADBE Clarifex");
    const Json& params = clarifex["params"];
    // The ids are 0, 1 and 1: ids need not follow the index or be distinct, which is why id and
    // index are checked separately.
    ASSERT_EQ(params.items.size(), 3u);
    const char* labels[] = {"Black Point Clip", "White Point Clip", "Amount"};
    const int ids[] = {0, 1, 1};
    const double defaults[] = {0, 0, 75};
    for (size_t i = 0; i < 3; ++i) {
        const Json& p = params.items[i];
        // Keys keeps the parse order, so this checks the order of the members as well as their
        // names.
        EXPECT_EQ(p.Keys(), (std::vector<std::string>{"index", "label", "type", "id", "valid", "slider", "default",
                                                      "precision", "display", "flags"}));
        EXPECT_EQ(p["index"].number, i + 1);
        EXPECT_EQ(p["label"].text, labels[i]);
        EXPECT_EQ(p["type"].text, "fixed_slider");
        EXPECT_EQ(p["id"].number, ids[i]);
        EXPECT_EQ(Numbers(p["valid"]), (std::vector<double>{0, 100}));
        EXPECT_EQ(Numbers(p["slider"]), (std::vector<double>{0, 100}));
        EXPECT_EQ(p["default"].number, defaults[i]);
        EXPECT_EQ(p["precision"].number, 1);
        EXPECT_EQ(p["display"].text, "percent");
        EXPECT_EQ(p["flags"].kind, Json::kArray);
        EXPECT_TRUE(p["flags"].items.empty());
    }

    const Json probe = ParamsJson(dir, "QM Probe");
    const Json& all = probe["params"];
    // The JSON lists kParamCount - 1 parameters, and param maps the 1-based index used by Probe's
    // constants to items[index - 1]; at() throws rather than reading past the end.
    ASSERT_EQ(all.items.size(), static_cast<size_t>(Probe::kParamCount - 1));
    auto param = [&](int index) -> const Json& { return all.items.at(index - 1); };
    EXPECT_EQ(param(Probe::kMode)["type"].text, "popup");
    EXPECT_EQ(Texts(param(Probe::kMode)["items"]),
              (std::vector<std::string>{"Report", "Iterate", "Copy", "Fail", "Leak", "Idle"}));
    EXPECT_EQ(param(Probe::kMode)["default"].number, 1);
    EXPECT_EQ(param(Probe::kCount)["type"].text, "slider");
    EXPECT_EQ(Numbers(param(Probe::kCount)["valid"]), (std::vector<double>{0, 1000}));
    EXPECT_EQ(Numbers(param(Probe::kScale)["valid"]), (std::vector<double>{-10, 10}));
    EXPECT_EQ(param(Probe::kScale)["display"].text, "none");
    EXPECT_EQ(param(Probe::kTurn)["type"].text, "angle");
    EXPECT_EQ(param(Probe::kTurn)["default"].number, 45);
    EXPECT_EQ(param(Probe::kEnabled)["type"].text, "checkbox");
    EXPECT_EQ(param(Probe::kEnabled)["default"].kind, Json::kBool);
    EXPECT_FALSE(param(Probe::kEnabled)["default"].boolean);
    EXPECT_EQ(param(Probe::kEnabled)["text"].text, "On");
    EXPECT_EQ(param(Probe::kTint)["type"].text, "color");
    EXPECT_EQ(param(Probe::kTint)["default"].text, "#0A141E");
    EXPECT_EQ(param(Probe::kCenter)["type"].text, "point");
    EXPECT_EQ(Numbers(param(Probe::kCenter)["default"]), (std::vector<double>{50, 25}));
    EXPECT_EQ(param(Probe::kCenter)["default_units"].text, "percent");
    EXPECT_EQ(param(Probe::kMap)["type"].text, "layer");
    EXPECT_EQ(param(Probe::kMap)["default"].text, "none");
    EXPECT_EQ(param(Probe::kBack)["default"].text, "self");
    EXPECT_EQ(param(Probe::kExtra)["type"].text, "group_start");
    EXPECT_EQ(Texts(param(Probe::kExtra)["flags"]), std::vector<std::string>{"start_collapsed"});
    // A group start carries no value, so its object must lack "default" entirely rather than hold
    // null.
    EXPECT_FALSE(param(Probe::kExtra).Has("default"));
    EXPECT_EQ(Texts(param(Probe::kCount2)["flags"]), std::vector<std::string>{"disabled"});
    EXPECT_EQ(param(Probe::kExtraEnd)["type"].text, "group_end");
    // The group end has an empty label but still has a label member.
    EXPECT_EQ(param(Probe::kExtraEnd)["label"].text, "");
    // For every listed probe parameter, the reported index and id both equal its position.
    for (int i = 1; i < Probe::kParamCount; ++i) {
        EXPECT_EQ(param(i)["index"].number, i);
        EXPECT_EQ(param(i)["id"].number, i);
    }
}

// Effects hand the host labels in its code page: QM Roundel's "Points Determine 0" ends in byte 0xFB,
// the Mac Roman ring above, which shows (in columns that line up), reads back as JSON and is set as
// UTF-8.
TEST(Commands, LabelsReadThroughTheHostsCodePage)
{
    TempDir dir;
    // The expected label as UTF-8 bytes, the form the output must use.
    const std::string label = "Points Determine 0\xCB\x9A";
    const RunResult text = RunNimbra(dir, {"params", "roundel"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The host-code-page byte itself must not appear in the text output.
    EXPECT_EQ(text.out.find('\xFB'), std::string::npos);
    // Counts characters, not bytes, from the start of the row to its type column. Bytes of the
    // form 10xxxxxx continue a UTF-8 character and are skipped, so the two-byte ending 0xCB 0x9A
    // counts once (0xCB & 0xC0 is 0xC0, while 0x9A & 0xC0 is 0x80).
    const auto column = [&](const std::string& start) {
        const size_t at = text.out.find(start);
        EXPECT_NE(at, std::string::npos) << start << " in\n" << text.out;
        const size_t type = text.out.find("checkbox", at);
        return std::count_if(text.out.begin() + static_cast<std::ptrdiff_t>(at),
                             text.out.begin() + static_cast<std::ptrdiff_t>(type),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    // The leading space before "#6" pads the one-digit index to the width of "#12", so equal
    // counts mean both type columns start in the same character column.
    EXPECT_EQ(column("#12  " + label + "  "), column(" #6  Linear Falloff "));

    const Json json = ParamsJson(dir, "roundel");
    // Item 11 is parameter #12, since items are numbered from 0.
    EXPECT_EQ(json["params"].items.at(11)["label"].text, label);

    nimbra_test::WriteImage(dir / "card.png", test::Card(12, 8, false));
    // The first setting uses the exact label and the second uses lower case, including the
    // non-ASCII ending; both must be accepted.
    for (const std::string& setting : std::vector<std::string>{label + "=off", "points determine 0\xCB\x9A=on"}) {
        const RunResult r = RunNimbra(dir, {"render", "roundel", "-i", dir / "card.png", "-o", dir / "out.png", "-p",
                                            setting, "-p", "Squash=30"});
        EXPECT_EQ(r.status, 0) << setting << ": " << r.err;
    }
    // Without its last character the label matches no parameter: the status is 2, and the error
    // names the real label.
    const RunResult unknown = RunNimbra(
        dir, {"render", "roundel", "-i", dir / "card.png", "-o", dir / "out.png", "-p", "Points Determine 0=off"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find(label), std::string::npos) << unknown.err;
}

// QM Shapecast shows "Polygon Sides" as "Star Points" once "Shape" is Star: `params` gives the other
// label with the value that brings it, in text and JSON, and nothing more for the other parameters.
TEST(Commands, ParamsShowTheLabelsOtherValuesBring)
{
    TempDir dir;
    // The mark "(also" must appear only once in the whole text, so no other parameter gets such a
    // note.
    ExpectParamsLineOnce(dir, "shapecast",
                         "#3  Polygon Sides        slider        valid 2 to 512, slider 3 to 20, default 5 "
                         "[start_collapsed] (also \"Star Points\" when \"Shape\" is Star)\n",
                         "(also");

    const Json json = ParamsJson(dir, "shapecast");
    const Json& params = json["params"];
    ASSERT_EQ(params.items.size(), 14u);
    const Json& others = params.items[2]["other_labels"];
    ASSERT_EQ(others.items.size(), 1u);
    EXPECT_EQ(others.items[0]["label"].text, "Star Points");
    const Json& when = others.items[0]["when"];
    ASSERT_EQ(when.items.size(), 1u);
    // "when" names the controlling parameter by its index (#2, "Shape") and gives the value by its
    // text.
    EXPECT_EQ(when.items[0]["index"].number, 2);
    EXPECT_EQ(when.items[0]["value"].text, "Star");
    for (size_t i = 0; i < params.items.size(); ++i) {
        // Only item 2, which is parameter #3, may carry other_labels; every other parameter must
        // lack the member.
        EXPECT_EQ(params.items[i].Has("other_labels"), i == 2) << i;
    }
}

TEST(Commands, DemoWritesOneLabelledTilePerEffectAfterTheCard)
{
    TempDir dir;
    const RunResult list = RunNimbra(dir, {"list"}, false);
    // Counted without the probe, to match the demo run below, which also passes false; the card
    // adds one more tile.
    const int effects = CountLines(list.out);
    const RunResult r = RunNimbra(dir, {"demo", "-o", dir / "sheet.png"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Left(dir), std::vector<std::string>{"sheet.png"});
    const host::Image sheet = ReadImage(dir / "sheet.png");
    const int tiles = effects + 1;
    // A row holds up to 8 tiles, each in a 330 by 212 cell, after a 10-pixel margin. For example,
    // 21 tiles give 8 columns and (21 + 7) / 8 = 3 rows, so the sheet is 10 + 2640 = 2650 by 10 +
    // 636 = 646.
    const int columns = std::min(8, tiles);
    const int rows = (tiles + columns - 1) / columns;
    EXPECT_EQ(sheet.width(), 10 + columns * 330);
    EXPECT_EQ(sheet.height(), 10 + rows * 212);
    // The first tile is the card itself: its colour bars are opaque.
    struct Bar {
        int32_t x;
        PF_Pixel color;
    };
    // PF_Pixel lists alpha first, so each expected colour has alpha 255; x is measured from the
    // tile's left edge, and each sample sits 5 pixels below the tile's top.
    for (const Bar& bar : {Bar{5, {255, 191, 191, 191}}, Bar{105, {255, 0, 255, 255}}, Bar{305, {255, 0, 0, 255}}}) {
        EXPECT_EQ(Channels(sheet.At8(10 + bar.x, 10 + 5)), Channels(bar.color)) << bar.x;
    }
    // Each tile has a label: light pixels in the band below it.
    for (int t = 0; t < tiles; ++t) {
        // The label band starts 180 pixels into the tile and is 22 pixels tall and 320 wide; more
        // than 20 pixels with red above 128 count as text.
        const int32_t left = 10 + (t % columns) * 330, top = 10 + (t / columns) * 212 + 180;
        int light = 0;
        for (int32_t y = top; y < top + 22; ++y) {
            for (int32_t x = left; x < left + 320; ++x) {
                light += sheet.At8(x, y).red > 128;
            }
        }
        EXPECT_GT(light, 20) << "tile " << t;
    }
}

// The sheet is the same file on every run, the tiles of effects that draw random numbers per pixel too,
// though its pixel passes run on every core.
TEST(Commands, DemoRepeatsByteForByte)
{
    TempDir dir;
    ASSERT_EQ(RunNimbra(dir, {"demo", "-o", dir / "first.png"}, false).status, 0);
    ASSERT_EQ(RunNimbra(dir, {"demo", "-o", dir / "second.png"}, false).status, 0);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both files in full.
    EXPECT_TRUE(ReadText(dir / "first.png") == ReadText(dir / "second.png"));
}

} // namespace
// QM Jitterline's "Roughness" default, 4, lies above its valid maximum, 3: `params` says so beside the
// default, in text and JSON (only there); a render with the defaults uses it; a user can set 3 but not 4.
TEST(Commands, ADefaultOutsideItsRangeIsShownAndRendered)
{
    TempDir dir;
    // The mark must appear only once, so only Roughness gets the note.
    ExpectParamsLineOnce(dir, "jitterline",
                         "Roughness  fixed_slider  valid 0.00 to 3.00, slider 0.00 to 3.00, default 4.00 "
                         "(outside the valid range: the value until one is set)\n",
                         "outside the valid range");

    const Json json = ParamsJson(dir, "jitterline");
    const Json& params = json["params"];
    ASSERT_EQ(params.items.size(), 3u);
    // Only the parameter whose default lies outside its range carries the flag; the others must
    // lack the member, not hold false.
    EXPECT_FALSE(params.items[0].Has("default_outside_valid_range"));
    EXPECT_FALSE(params.items[1].Has("default_outside_valid_range"));
    EXPECT_EQ(params.items[2]["default"].number, 4);
    EXPECT_TRUE(params.items[2]["default_outside_valid_range"].boolean);

    nimbra_test::WriteImage(dir / "card.png", test::Card(24, 16, false));
    // The frame is fixed at 7, so the renders differ only in the settings passed as -p pairs.
    const auto render = [&](std::vector<std::string> settings, const std::string& out) {
        std::vector<std::string> args = {"render", "jitterline", "-i",      dir / "card.png",
                                         "-o",     dir / out,    "--frame", "7"};
        for (const std::string& s : settings) {
            args.push_back("-p");
            args.push_back(s);
        }
        return RunNimbra(dir, args);
    };
    const RunResult byDefault = render({}, "default.png");
    ASSERT_EQ(byDefault.status, 0) << byDefault.err;
    const RunResult three = render({"Roughness=3"}, "three.png");
    ASSERT_EQ(three.status, 0) << three.err;
    // Differing pixels show that the default render used 4; clamping the default to 3 would give
    // the same image as the explicit 3.
    EXPECT_FALSE(
        test::SameImage(nimbra_test::ReadImage(dir / "default.png"), nimbra_test::ReadImage(dir / "three.png")))
        << "the default, 4, is not clamped to 3";
    const RunResult four = render({"Roughness=4"}, "four.png");
    // Setting the default's own value fails: a value the user sets must lie in the valid range,
    // even though the default need not.
    EXPECT_NE(four.status, 0);
    EXPECT_NE(four.err.find("\"Roughness\": 4 is outside the valid range 0.00 to 3.00"), std::string::npos) << four.err;
}

} // namespace nimbra_test
