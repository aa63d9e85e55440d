// Plug-in files: the PiPL check, loading and the directory listing.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "host/host.h"
#include "host/platform.h"
#include "host/plugin_file.h"

namespace host {

namespace {

// The decoded list once its layout is checked: each property's data by key.
class Properties {
public:
    // Stores a reference, not a copy, so a Properties must not outlive the vector it was built
    // from; in CheckProperties that vector is the caller's list.
    explicit Properties(const std::vector<pipl::Property>& list) : list_(list) { }
    // Finds key's position in pipl::kKeys and returns the property at the same index. This works
    // only because CheckLayout has already confirmed that the list holds exactly the kKeys entries
    // in kKeys order. For example, if "name" is the second key in kKeys, props["name"] returns
    // list_[1].data.
    const std::vector<uint8_t>& operator[](std::string_view key) const
    {
        const auto at = std::find_if(pipl::kKeys.begin(), pipl::kKeys.end(), [&](const char* k) { return key == k; });
        return list_[static_cast<size_t>(at - pipl::kKeys.begin())].data;
    }

private:
    const std::vector<pipl::Property>& list_;
};

// Builds "PiPL <key> <what>" into why and returns false, so callers can return its result
// directly. For example, Refuse(why, "eINF", "3, expected 0") gives "PiPL eINF 3, expected 0".
bool Refuse(std::string* why, const char* key, const std::string& what)
{
    *why = std::string("PiPL ") + key + " " + what;
    return false;
}

// Accepts data only when its first byte equals the number of bytes after it: {3,'a','b','c'} gives
// "abc", while {4,'a','b','c'} and an empty vector fail. {0} is accepted and gives "".
bool PascalString(const std::vector<uint8_t>& data, std::string* s)
{
    if (data.empty() || data[0] + size_t{1} != data.size()) {
        return false;
    }
    s->assign(data.begin() + 1, data.end());
    return true;
}

// For example, (1, 2) gives "1.2".
std::string VersionPair(uint16_t major, uint16_t minor) { return std::to_string(major) + "." + std::to_string(minor); }

// 11 properties with the keys of a deliverable in their order, each of vendor 8BIM and id 0.
bool CheckLayout(const std::vector<pipl::Property>& props, std::string* why)
{
    // A wrong count fails before any key is compared, so the loop below always has kPropertyCount
    // entries to index.
    if (props.size() != pipl::kPropertyCount) {
        *why = "PiPL with " + std::to_string(props.size()) + " properties, expected 11";
        return false;
    }
    for (size_t i = 0; i < pipl::kPropertyCount; ++i) {
        const pipl::Property& p = props[i];
        const std::string where = "PiPL property " + std::to_string(i + 1) + " ";
        // Both the key and its position must match, so a list holding every key in a different
        // order is still refused.
        if (p.key != pipl::kKeys[i]) {
            *why = where + "is '" + p.key + "', expected '" + pipl::kKeys[i] + "'";
            return false;
        }
        if (p.vendor != pipl::kVendor || p.id != 0) {
            *why = where + "(" + p.key + ") has vendor '" + p.vendor + "' and id " + std::to_string(p.id) +
                   ", expected '" + pipl::kVendor + "' and 0";
            return false;
        }
    }
    return true;
}

// What the effect menu and the loader read: kind, display name "QM <Word>", category, entry point.
bool ReadNames(const Properties& props, PiPLInfo* info, std::string* why)
{
    // The size is checked first because Get32 reads four bytes from this data.
    if (props["kind"].size() != 4) {
        return Refuse(why, "kind", "is not four characters");
    }
    info->kind = pipl::FourCCText(pipl::Get32(props["kind"].data(), 0));
    if (info->kind != pipl::kKind) {
        return Refuse(why, "kind", "'" + info->kind + "' is not an effect ('eFKT')");
    }
    if (!PascalString(props["name"], &info->name)) {
        return Refuse(why, "name", "is not a Pascal string");
    }
    // For "QM Blur" the word is "Blur". A name of three or fewer characters gives an empty word
    // and is refused.
    const std::string word = info->name.size() > 3 ? info->name.substr(3) : std::string();
    // On a name shorter than three characters, compare compares the whole name with "QM ", which
    // is unequal, so such names also fail here.
    if (info->name.compare(0, 3, "QM ") != 0 || word.empty() ||
        !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) {
        return Refuse(why, "name", "\"" + info->name + "\" is not \"QM <Word>\"");
    }
    if (!PascalString(props["catg"], &info->category)) {
        return Refuse(why, "catg", "is not a Pascal string");
    }
    if (info->category != pipl::kCategory) {
        return Refuse(why, "catg", "\"" + info->category + "\", expected \"" + pipl::kCategory + "\"");
    }
    const std::vector<uint8_t>& entry = props["wx86"];
    // The data must end in a NUL and hold no other NUL. {'M','a','i','n',0} passes; {'a',0,'b',0}
    // fails because find stops at the first NUL, which is not the last byte.
    if (entry.empty() || entry.back() != 0 || std::find(entry.begin(), entry.end(), 0) != entry.end() - 1) {
        return Refuse(why, "wx86", "is not a C string");
    }
    // Copies everything except the terminating NUL.
    info->entryPoint.assign(entry.begin(), entry.end() - 1);
    if (info->entryPoint != pipl::kEntryPoint) {
        return Refuse(why, "wx86", "names \"" + info->entryPoint + "\", expected \"" + pipl::kEntryPoint + "\"");
    }
    return true;
}

// The interface versions, the effect version and the information flags.
bool ReadVersions(const Properties& props, PiPLInfo* info, std::string* why)
{
    // Both sizes are checked before either is read, since each property is read as two 16-bit
    // values at offsets 0 and 2.
    for (const char* key : {"ePVR", "eSVR"}) {
        if (props[key].size() != 4) {
            return Refuse(why, key, "is not two 16-bit numbers");
        }
    }
    info->piplMajor = static_cast<uint16_t>(pipl::Get16(props["ePVR"].data(), 0));
    info->piplMinor = static_cast<uint16_t>(pipl::Get16(props["ePVR"].data(), 2));
    info->specMajor = static_cast<uint16_t>(pipl::Get16(props["eSVR"].data(), 0));
    info->specMinor = static_cast<uint16_t>(pipl::Get16(props["eSVR"].data(), 2));
    // The file's values are stored before the comparison so that the message can quote them, e.g.
    // "PiPL ePVR 1.0, expected 2.1".
    if (info->piplMajor != pipl::kPiPLVersionMajor || info->piplMinor != pipl::kPiPLVersionMinor) {
        return Refuse(why, "ePVR",
                      VersionPair(info->piplMajor, info->piplMinor) + ", expected " +
                          VersionPair(pipl::kPiPLVersionMajor, pipl::kPiPLVersionMinor));
    }
    if (info->specMajor != pipl::kSpecVersionMajor || info->specMinor != pipl::kSpecVersionMinor) {
        return Refuse(why, "eSVR",
                      VersionPair(info->specMajor, info->specMinor) + ", expected " +
                          VersionPair(pipl::kSpecVersionMajor, pipl::kSpecVersionMinor));
    }
    if (props["eVER"].size() != 4) {
        return Refuse(why, "eVER", "has the wrong size");
    }
    if (props["eINF"].size() != 2) {
        return Refuse(why, "eINF", "has the wrong size");
    }
    info->effectVersion = pipl::Get32(props["eVER"].data(), 0);
    info->infoFlags = static_cast<uint16_t>(pipl::Get16(props["eINF"].data(), 0));
    if (info->effectVersion != pipl::kEffectVersion) {
        return Refuse(why, "eVER",
                      std::to_string(info->effectVersion) + ", expected " + std::to_string(pipl::kEffectVersion));
    }
    // Every nonzero flag value is refused.
    if (info->infoFlags != 0) {
        return Refuse(why, "eINF", std::to_string(info->infoFlags) + ", expected 0");
    }
    return true;
}

// The global flags (any value: the effect's global setup must agree), the match name and the
// reserved information.
bool ReadFlagsAndMatchName(const Properties& props, PiPLInfo* info, std::string* why)
{
    // Only the sizes are checked here; the value of eGLO is stored whatever it is.
    for (const char* key : {"eGLO", "aeFL"}) {
        if (props[key].size() != 4) {
            return Refuse(why, key, "has the wrong size");
        }
    }
    info->globalFlags = pipl::Get32(props["eGLO"].data(), 0);
    info->reserved = pipl::Get32(props["aeFL"].data(), 0);
    // A well-formed but empty Pascal string such as {0} is refused as well.
    if (!PascalString(props["eMNA"], &info->matchName) || info->matchName.empty()) {
        return Refuse(why, "eMNA", "is not a non-empty Pascal string");
    }
    if (info->reserved != pipl::kReservedInfo) {
        return Refuse(why, "aeFL",
                      std::to_string(info->reserved) + ", expected " + std::to_string(pipl::kReservedInfo));
    }
    return true;
}

// Checks the decoded list against what every NIMBRA deliverable declares.
bool CheckProperties(const std::vector<pipl::Property>& list, PiPLInfo* info, std::string* why)
{
    // The layout must pass first, because every Properties lookup in the readers depends on it.
    if (!CheckLayout(list, why)) {
        return false;
    }
    const Properties props(list);
    // Short-circuit evaluation: the first reader that fails leaves its message in why and the
    // later readers don't run, so info may hold only some fields.
    if (!ReadNames(props, info, why) || !ReadVersions(props, info, why) || !ReadFlagsAndMatchName(props, info, why)) {
        return false;
    }
    // The full list is kept only after every check has passed.
    info->properties = list;
    return true;
}

} // namespace

// Gets the raw property bytes, decodes them with pipl::Decode, checks them, then records the
// file's format and whether this host can load it. Each failure sets error to "<path>: <reason>"
// and leaves info untouched, because results are built in a local PiPLInfo and moved into info
// only at the end.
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
    // On Windows the bytes of a PE file come from platform::ReadLibraryResource rather than from
    // this program's own resource walk; non-PE files still go through ReadPiPLBytes.
    if (read && format.pe) {
        read = platform::ReadLibraryResource(path, pipl::kResourceType, pipl::kResourceId, pipl::kResourceLanguage,
                                             &bytes, &why);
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
    // A file is loadable when its format equals the host's exactly, or when HostFormat left
    // machine at 0 and the PE-or-ELF kind and the width agree. For example, a 64-bit ELF file on a
    // 64-bit ELF host whose architecture HostFormat doesn't list is accepted whatever its machine.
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
    // Checked before OpenLibrary, so a file built for another format is refused without being
    // loaded.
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
    // The symbol name is the wx86 string, which ReadNames has already required to equal
    // pipl::kEntryPoint.
    void* entry = platform::LibrarySymbol(plugin->library_, plugin->pipl_.entryPoint.c_str());
    if (entry == nullptr) {
        *error = path + ": no entry point \"" + plugin->pipl_.entryPoint + "\"";
        // Returning here destroys plugin, and ~Plugin closes the library that was just opened.
        return nullptr;
    }
    plugin->entry_ = reinterpret_cast<PF_EntryPointFunc>(entry);
    return plugin;
}

// Wraps an entry function already present in this process. No file is read or checked, no library
// is opened, and pipl is used as given. path_ is only a label, e.g. "(in process) QM Blur".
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
    // A library is closed only when one was opened.
    if (library_ != nullptr) {
        platform::CloseLibrary(library_);
    }
}

// "QM Blur" gives "Blur". A name of three or fewer characters is returned whole, though ReadNames
// would refuse such a name.
std::string Plugin::word() const { return pipl_.name.size() > 3 ? pipl_.name.substr(3) : pipl_.name; }

// Returns the ".aex" regular files directly inside directory, without descending into
// subdirectories, sorted by file name. Because the error_code forms are used, nothing throws: a
// missing directory gives an empty list, and an error part-way through stops the loop with the
// files found so far.
std::vector<std::string> ListPlugins(const std::string& directory)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(platform::PathFromUtf8(directory), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // A file whose type can't be read is skipped instead of throwing. is_regular_file follows
        // symbolic links, so a link to a regular file is listed.
        if (it->path().extension() == ".aex" && it->is_regular_file(typeError)) {
            found.push_back(it->path());
        }
    }
    // All entries share one directory, so ordering by file name also orders the full paths.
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
