// Compiles one deliverable's identity file (resources/<word>.pipl) into
//   <out>/pipl.bin      the property list in the published PiPL byte format (little-endian),
//   <out>/identity.cpp  the About texts, the list as the ELF section "PiPL" and the entry point,
//   <out>/pipl.rc       the Windows resource script that carries pipl.bin.
// The identity is written once; everything a deliverable declares about itself comes from it.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/setup_forms.h"
#include "pipl/pipl_format.h"

namespace {

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what)
{
    std::cerr << file << ":" << line << ": " << what << "\n";
    std::exit(1);
}

// A bare token, or a double-quoted string with C escapes (\n \r \t \\ \" \xNN \NNN).
std::string ParseValue(const std::string& file, int line, const std::string& text)
{
    // Anything not starting with a quote, including an empty value, is returned unchanged.
    if (text.empty() || text[0] != '"') {
        return text;
    }
    std::string out;
    size_t i = 1;
    // The loop ends at the first quote not preceded by a backslash; an escaped quote is consumed
    // inside the switch.
    for (; i < text.size() && text[i] != '"'; ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size()) {
            Fail(file, line, "unfinished escape");
        }
        char e = text[i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        // Takes at most two hex digits: "\x41B" gives 'A' followed by 'B'.
        case 'x': {
            std::string hex;
            while (i + 1 < text.size() && hex.size() < 2 && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                hex += text[++i];
            }
            if (hex.empty()) {
                Fail(file, line, "\\x without digits");
            }
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            break;
        }
        default: Fail(file, line, std::string("unknown escape \\") + e);
        }
    }
    // Reaching the end of the text means no closing quote was found.
    if (i >= text.size()) {
        Fail(file, line, "unterminated string");
    }
    if (i + 1 != text.size()) {
        Fail(file, line, "text after the closing quote");
    }
    return out;
}

// Reads lines of the form "key value". Blank lines and lines whose first non-blank character is
// '#' are skipped, and a repeated key fails with its line number.
std::map<std::string, std::string> ReadIdentity(const std::string& file)
{
    std::ifstream in(file);
    if (!in) {
        Fail(file, 0, "cannot read");
    }
    std::map<std::string, std::string> keys;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        size_t start = text.find_first_not_of(" \t\r");
        if (start == std::string::npos || text[start] == '#') {
            continue;
        }
        // The key runs to the first space or tab; a line with no blank after the key fails.
        size_t keyEnd = text.find_first_of(" \t", start);
        if (keyEnd == std::string::npos) {
            Fail(file, line, "key without value");
        }
        std::string key = text.substr(start, keyEnd - start);
        size_t valueStart = text.find_first_not_of(" \t", keyEnd);
        // Trims trailing blanks and a CR, so files with CRLF line endings read the same.
        size_t valueEnd = text.find_last_not_of(" \t\r");
        std::string value = ParseValue(file, line, text.substr(valueStart, valueEnd - valueStart + 1));
        if (!keys.emplace(key, value).second) {
            Fail(file, line, "repeated key " + key);
        }
    }
    return keys;
}

// The C++ literal for arbitrary bytes.
std::string CppString(const std::string& s)
{
    // Control bytes and bytes of 0x7F and above become three-digit octal, so 0xE9 gives "\351".
    // The fixed three digits keep a following digit from joining the escape.
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Binary mode writes the bytes unchanged. The stream is checked after the write, so a failed open
// or write exits with status 1.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) {
        std::cerr << path << ": cannot write\n";
        std::exit(1);
    }
}

// What an identity file declares, checked: every key there, each form one the framework has, names
// that fit the list.
struct Declared {
    std::string word, setup, about, dispatch;
    std::string aboutName, description;
    pipl::Identity id;
};

Declared ReadDeclared(const std::string& file)
{
    const std::map<std::string, std::string> keys = ReadIdentity(file);
    // Returns a copy of the value, or fails naming the missing key.
    auto need = [&](const char* key) {
        auto it = keys.find(key);
        if (it == keys.end()) {
            Fail(file, 0, std::string("missing key ") + key);
        }
        return it->second;
    };
    Declared d;
    d.word = need("word");
    d.setup = need("setup");
    d.about = need("about");
    d.dispatch = need("dispatch");
    // Every key fetched through `need` must be present and there must be exactly eight, so the
    // file holds exactly the eight listed keys. An unknown key standing in for a listed one passes
    // this count but fails later as a missing key.
    if (keys.size() != 8) {
        Fail(file, 0, "expected exactly the keys word name match setup about dispatch about_name description");
    }
    d.id.name = need("name");
    d.id.matchName = need("match");
    const GlobalSetupForm* form = FindGlobalSetupForm(d.setup);
    if (form == nullptr) {
        Fail(file, 0, "unknown global setup form " + d.setup);
    }
    // The global flags in the list come from the chosen setup form's outFlags.
    d.id.globalFlags = static_cast<uint32_t>(form->outFlags);
    if (d.about != "About" && d.about != "AboutShort") {
        Fail(file, 0, "unknown About form " + d.about);
    }
    if (d.dispatch != "Dispatch" && d.dispatch != "DispatchWithParamChange") {
        Fail(file, 0, "unknown dispatch form " + d.dispatch);
    }
    // 255 bytes is the upper limit for both names.
    if (d.id.name.size() > 255 || d.id.matchName.size() > 255) {
        Fail(file, 0, "a name longer than 255 bytes");
    }
    d.aboutName = need("about_name");
    d.description = need("description");
    return d;
}

// The About texts, the list as the ELF section and the entry point that dispatches to the module's
// handlers in the declared forms.
std::string IdentitySource(const Declared& d, const std::vector<uint8_t>& bytes, const std::string& file,
                           const std::string& header)
{
    std::ostringstream cpp;
    // Emits the list as bytes only for ELF builds, 16 per line. The `used` attribute keeps the
    // array even though nothing refers to it; on Windows the list travels as the resource instead.
    cpp << "// Generated by piplc from " << file << "; edit that file instead.\n"
        << "#include \"framework/entry.h\"\n"
        << "#include \"" << header << "\"\n\n"
        << "extern const char kAboutName[] = " << CppString(d.aboutName) << ";\n"
        << "extern const char kAboutDescription[] = " << CppString(d.description) << ";\n\n"
        << "#if defined(__ELF__)\n"
        << "extern const unsigned char kPiPL[] __attribute__((section(\"" << pipl::kSectionName << "\"), used)) = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        cpp << (i % 16 == 0 ? "\n    " : " ") << static_cast<int>(bytes[i]) << ",";
    }
    cpp << "\n};\n#endif\n\n";
    // For example, word "blur" with forms About and Dispatch, and a given setup form S, produces
    // NIMBRA_NO_PARAM_CHANGE(blur) and then "return Dispatch<About, S, blur::ParamsSetup,
    // blur::Render>(...)". With DispatchWithParamChange the macro is left out and
    // blur::UserChangedParam is added as a fifth argument.
    if (d.dispatch == "Dispatch") {
        cpp << "NIMBRA_NO_PARAM_CHANGE(" << d.word << ")\n\n";
    }
    cpp << "NIMBRA_ENTRY_POINT\n{\n    return " << d.dispatch << "<" << d.about << ", " << d.setup << ", " << d.word
        << "::ParamsSetup, " << d.word << "::Render";
    if (d.dispatch == "DispatchWithParamChange") {
        cpp << ", " << d.word << "::UserChangedParam";
    }
    cpp << ">(cmd, in_data, out_data, params, output, extra);\n}\n";
    return cpp.str();
}

// The Windows resource script that carries pipl.bin, in the list's language as its primary and
// sub-language numbers (English, United States: 9, 1).
std::string ResourceScript(const std::string& outDir)
{
    // The low 10 bits of the language id are the primary language and the rest the sub-language:
    // 0x0409 gives 9 and 1. The script's second line names the resource id, the type and the
    // pipl.bin path.
    const int primary = pipl::kResourceLanguage & 0x3FF, sub = pipl::kResourceLanguage >> 10;
    return "LANGUAGE " + std::to_string(primary) + ", " + std::to_string(sub) + "\n" +
           std::to_string(pipl::kResourceId) + " " + pipl::kResourceType + " \"" + outDir + "/pipl.bin\"\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: piplc IDENTITY_FILE EFFECT_HEADER OUT_DIR\n";
        return 2;
    }
    const std::string file = argv[1];
    const std::string header = argv[2];
    const std::string outDir = argv[3];
    const Declared declared = ReadDeclared(file);
    // The same encoded bytes go into pipl.bin and into identity.cpp's section, so the resource and
    // the ELF section start out identical.
    const std::vector<uint8_t> bytes = pipl::Encode(declared.id);
    WriteFile(outDir + "/pipl.bin", std::string(bytes.begin(), bytes.end()));
    WriteFile(outDir + "/identity.cpp", IdentitySource(declared, bytes, file, header));
    WriteFile(outDir + "/pipl.rc", ResourceScript(outDir));
    return 0;
}
