// Plug-in files: the PiPL check, loading and the directory listing.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "host/host.h"
#include "host/platform.h"
#include "host/plugin_file.h"

namespace host {

namespace {

bool PascalString(const pipl::Property& p, std::string* s)
{
    if (p.data.empty() || p.data[0] + size_t{1} != p.data.size()) {
        return false;
    }
    s->assign(p.data.begin() + 1, p.data.end());
    return true;
}

// Checks the decoded list against what every NIMBRA deliverable declares.
bool CheckProperties(const std::vector<pipl::Property>& props, PiPLInfo* info, std::string* why)
{
    static const char* const kKeys[] = {"kind", "name", "catg", "wx86", "ePVR", "eSVR",
                                        "eVER", "eINF", "eGLO", "eMNA", "aeFL"};
    constexpr size_t kCount = sizeof kKeys / sizeof kKeys[0];
    if (props.size() != kCount) {
        *why = "PiPL with " + std::to_string(props.size()) + " properties, expected 11";
        return false;
    }
    for (size_t i = 0; i < kCount; ++i) {
        const pipl::Property& p = props[i];
        const std::string where = "PiPL property " + std::to_string(i + 1) + " ";
        if (p.key != kKeys[i]) {
            *why = where + "is '" + p.key + "', expected '" + kKeys[i] + "'";
            return false;
        }
        if (p.vendor != "8BIM" || p.id != 0) {
            *why = where + "(" + p.key + ") has vendor '" + p.vendor + "' and id " + std::to_string(p.id) +
                   ", expected '8BIM' and 0";
            return false;
        }
    }
    auto bad = [&](const char* key, const std::string& what) {
        *why = std::string("PiPL ") + key + " " + what;
        return false;
    };
    auto sized = [&](size_t i, size_t n) { return props[i].data.size() == n; };

    if (!sized(0, 4)) {
        return bad("kind", "is not four characters");
    }
    info->kind = pipl::FourCCText(pipl::Get32(props[0].data.data(), 0));
    if (info->kind != pipl::kKind) {
        return bad("kind", "'" + info->kind + "' is not an effect ('eFKT')");
    }
    if (!PascalString(props[1], &info->name)) {
        return bad("name", "is not a Pascal string");
    }
    const std::string word = info->name.size() > 3 ? info->name.substr(3) : std::string();
    if (info->name.compare(0, 3, "QM ") != 0 || word.empty() ||
        !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) {
        return bad("name", "\"" + info->name + "\" is not \"QM <Word>\"");
    }
    if (!PascalString(props[2], &info->category)) {
        return bad("catg", "is not a Pascal string");
    }
    if (info->category != pipl::kCategory) {
        return bad("catg", "\"" + info->category + "\", expected \"" + pipl::kCategory + "\"");
    }
    const std::vector<uint8_t>& entry = props[3].data;
    if (entry.empty() || entry.back() != 0 || std::find(entry.begin(), entry.end(), 0) != entry.end() - 1) {
        return bad("wx86", "is not a C string");
    }
    info->entryPoint.assign(entry.begin(), entry.end() - 1);
    if (info->entryPoint != pipl::kEntryPoint) {
        return bad("wx86", "names \"" + info->entryPoint + "\", expected \"main\"");
    }
    if (!sized(4, 4) || !sized(5, 4)) {
        return bad(sized(4, 4) ? "eSVR" : "ePVR", "is not two 16-bit numbers");
    }
    info->piplMajor = static_cast<uint16_t>(pipl::Get16(props[4].data.data(), 0));
    info->piplMinor = static_cast<uint16_t>(pipl::Get16(props[4].data.data(), 2));
    info->specMajor = static_cast<uint16_t>(pipl::Get16(props[5].data.data(), 0));
    info->specMinor = static_cast<uint16_t>(pipl::Get16(props[5].data.data(), 2));
    if (info->piplMajor != 2 || info->piplMinor != 0) {
        return bad("ePVR", std::to_string(info->piplMajor) + "." + std::to_string(info->piplMinor) + ", expected 2.0");
    }
    if (info->specMajor != 12 || info->specMinor != 10) {
        return bad("eSVR", std::to_string(info->specMajor) + "." + std::to_string(info->specMinor) + ", expected 12.10");
    }
    if (!sized(6, 4) || !sized(7, 2) || !sized(8, 4) || !sized(10, 4)) {
        return bad(!sized(6, 4) ? "eVER" : !sized(7, 2) ? "eINF" : !sized(8, 4) ? "eGLO" : "aeFL", "has the wrong size");
    }
    info->effectVersion = pipl::Get32(props[6].data.data(), 0);
    info->infoFlags = static_cast<uint16_t>(pipl::Get16(props[7].data.data(), 0));
    info->globalFlags = pipl::Get32(props[8].data.data(), 0);
    info->reserved = pipl::Get32(props[10].data.data(), 0);
    if (info->effectVersion != pipl::kEffectVersion) {
        return bad("eVER", std::to_string(info->effectVersion) + ", expected " + std::to_string(pipl::kEffectVersion));
    }
    if (info->infoFlags != 0) {
        return bad("eINF", std::to_string(info->infoFlags) + ", expected 0");
    }
    if (!PascalString(props[9], &info->matchName) || info->matchName.empty()) {
        return bad("eMNA", "is not a non-empty Pascal string");
    }
    if (info->reserved != pipl::kReservedInfo) {
        return bad("aeFL", std::to_string(info->reserved) + ", expected 8");
    }
    info->properties = props;
    return true;
}

} // namespace

bool ReadPiPL(const std::string& path, PiPLInfo* info, std::string* error)
{
    const std::filesystem::path file = platform::PathFromUtf8(path);
    std::vector<uint8_t> bytes;
    detail::FileFormat format;
    std::string why;
#if defined(_WIN32)
    // A Windows library's list is read the way a host on Windows reads it: through the loader's
    // resource functions, with the file mapped as data.
    bool read = detail::ReadFileFormat(file, &format, &why);
    if (read && format.pe) {
        read = platform::ReadLibraryResource(path, detail::kPiPLResourceType, detail::kPiPLResourceId,
                                             detail::kPiPLResourceLanguage, &bytes, &why);
    } else if (read) {
        read = detail::ReadPiPLBytes(file, &format, &bytes, &why);
    }
#else
    const bool read = detail::ReadPiPLBytes(file, &format, &bytes, &why);
#endif
    if (!read) {
        *error = path + ": " + why;
        return false;
    }
    std::vector<pipl::Property> props;
    if (!pipl::Decode(bytes.data(), bytes.size(), &props, &why)) {
        *error = path + ": PiPL " + why;
        return false;
    }
    PiPLInfo parsed;
    if (!CheckProperties(props, &parsed, &why)) {
        *error = path + ": " + why;
        return false;
    }
    parsed.format = format.Text();
    const detail::FileFormat own = detail::HostFormat();
    parsed.loadable = format == own || (format.pe == own.pe && format.wide == own.wide && own.machine == 0);
    *info = std::move(parsed);
    return true;
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string* error)
{
    std::unique_ptr<Plugin> plugin(new Plugin);
    plugin->path_ = path;
    // Nothing of the file runs before its list has been read and checked.
    if (!ReadPiPL(path, &plugin->pipl_, error)) {
        return nullptr;
    }
    if (!plugin->pipl_.loadable) {
        *error = path + ": built for " + plugin->pipl_.format + "; this host loads " + detail::HostFormat().Text() +
                 " files only";
        return nullptr;
    }
    std::string why;
    plugin->library_ = platform::OpenLibrary(path, &why);
    if (plugin->library_ == nullptr) {
        *error = path + ": cannot load: " + why;
        return nullptr;
    }
    void* entry = platform::LibrarySymbol(plugin->library_, plugin->pipl_.entryPoint.c_str());
    if (entry == nullptr) {
        *error = path + ": no entry point \"" + plugin->pipl_.entryPoint + "\"";
        return nullptr;
    }
    plugin->entry_ = reinterpret_cast<PF_EntryPointFunc>(entry);
    return plugin;
}

std::unique_ptr<Plugin> Plugin::InProcess(PF_EntryPointFunc entry, PiPLInfo pipl)
{
    std::unique_ptr<Plugin> plugin(new Plugin);
    plugin->path_ = "(in process) " + pipl.name;
    plugin->pipl_ = std::move(pipl);
    plugin->entry_ = entry;
    return plugin;
}

Plugin::~Plugin()
{
    if (library_ != nullptr) {
        platform::CloseLibrary(library_);
    }
}

std::string Plugin::word() const { return pipl_.name.size() > 3 ? pipl_.name.substr(3) : pipl_.name; }

std::vector<std::string> ListPlugins(const std::string& directory)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(platform::PathFromUtf8(directory), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (it->path().extension() == ".aex" && it->is_regular_file(typeError)) {
            found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    std::vector<std::string> out;
    for (fs::path& p : found) {
        // One kind of separator in the names shown ("C:/x\\QM Word.aex" otherwise on Windows).
        out.push_back(platform::PathToUtf8(p.make_preferred()));
    }
    return out;
}

} // namespace host
