#include "host/output.h"

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "host/png.h"
#include "host/png_internal.h"

namespace host {

namespace {

using png_detail::Reason;

// The directory a file of that name goes in, as the messages name it.
std::string DirectoryOf(const std::string& path)
{
    const std::string dir = platform::PathToUtf8(platform::PathFromUtf8(path).parent_path());
    return dir.empty() ? "." : dir;
}

// A name of another image format misleads whatever opens the file next. The name checked is the one
// the system stores (Windows drops trailing dots and blanks).
bool NamesAnotherFormat(const std::string& name)
{
    const std::string stored = platform::StoredName(name);
    const std::string base = stored.substr(stored.find_last_of("/\\") + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    std::string extension = base.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const char* other : {"jpg", "jpeg", "tif", "tiff", "exr", "bmp", "webp"}) {
        if (extension == other) {
            return true;
        }
    }
    return false;
}

// A new file in the directory of `path` that no one else uses, under a short name: the output's own
// name may already be as long as the system allows; `privately`: its owner's alone. False with errno
// set when none can be made.
bool CreateTemporary(const std::string& path, std::string* tempPath, platform::File* file, bool privately)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = platform::PathFromUtf8(path).parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            "nimbra-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(counter++) + ".tmp";
        *tempPath = platform::PathToUtf8(dir / platform::PathFromUtf8(name));
        if (platform::File::CreateNew(*tempPath, file, privately) || errno != EEXIST) {
            return file->open();
        }
    }
    return false;
}

// Gives `temporary`, made private, what a file made now beside it has (the umask's mode, or the
// directory's default ACL): a new output gets what any new file would. Taken from such a file, made for
// the purpose and removed again; where none can be made, the temporary stays private.
void TakeNewFileAccess(const std::string& temporary)
{
    std::string blank;
    platform::File file;
    if (!platform::kPrivateFiles || !CreateTemporary(temporary, &blank, &file, false)) {
        return;
    }
    file.Close();
    platform::TakeAccessOf(blank, temporary);
    platform::RemoveFile(blank);
}

std::string OwnerOnlyText(const std::string& target)
{
    return "the directory \"" + DirectoryOf(target) + "\" lets only the file's owner replace it";
}

} // namespace

bool PlaceOutput(const std::string& name, platform::OutputTarget* target, std::string* error)
{
    std::string reason;
    if (!platform::ResolveOutput(name, target, &reason)) {
        *error = name + ": cannot write: " + reason;
        return false;
    }
    switch (target->kind) {
    case platform::OutputKind::kDirectory: *error = name + ": cannot write: it is a directory"; return false;
    case platform::OutputKind::kRefused:
        *error = name + ": cannot write: it is " + target->what + ", which nimbra does not write";
        return false;
    case platform::OutputKind::kFile:
    case platform::OutputKind::kStream:
        if (platform::ReadOnly(target->path)) {
            *error = name + ": is read-only";
            return false;
        }
        // Such a file may grow but not be replaced: its rename would fail once every frame had rendered.
        if (target->kind == platform::OutputKind::kFile && platform::AppendOnly(target->path)) {
            *error = name + ": is append-only";
            return false;
        }
        break;
    case platform::OutputKind::kNew: break;
    }
    // A device or FIFO is written as it is, whatever its name (NUL.jpg is NUL on Windows).
    if (target->kind != platform::OutputKind::kStream && NamesAnotherFormat(name)) {
        *error = name + ": nimbra writes PNG files: name the output .png";
        return false;
    }
    return true;
}

bool CheckOutput(const std::string& name, platform::OutputTarget* target, std::string* error)
{
    if (!PlaceOutput(name, target, error)) {
        return false;
    }
    if (target->kind == platform::OutputKind::kStream) {
        return true;
    }
    const std::string dir = DirectoryOf(target->path);
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::PathFromUtf8(dir), ec)) {
        *error = name + ": cannot write: no directory \"" + dir + "\"";
        return false;
    }
    if (!platform::DirectoryWritable(dir)) {
        *error = name + ": cannot write: the directory \"" + dir + "\" is not writable";
        return false;
    }
    // It takes the temporary file, but neither gives up its name nor lets it go again.
    if (platform::AppendOnly(dir)) {
        *error = name + ": cannot write: the directory \"" + dir + "\" is append-only";
        return false;
    }
    if (target->kind == platform::OutputKind::kFile && platform::OwnerOnlyReplaces(target->path)) {
        *error = name + ": cannot write: " + OwnerOnlyText(target->path);
        return false;
    }
    return true;
}

namespace {

// WritePngBeside, of an image it may take when `owned`.
bool Beside(const std::string& target, const Image& image, Image* owned, std::string* temporary, std::string* reason)
{
    if (image.empty()) {
        *reason = "nothing to write (empty image)";
        return false;
    }
    // Private until the rename, whether it will replace a file (which it may by then) or not: no one
    // may open it meanwhile and keep it open after.
    platform::File file;
    if (!CreateTemporary(target, temporary, &file, true)) {
        // The target may be writable while its directory takes no new file (/proc).
        const std::string why = Reason(errno);
        *reason = "no temporary file can be made in \"" + DirectoryOf(target) + "\": " + why;
        return false;
    }
    if (!(owned != nullptr ? EncodePng(&file, std::move(*owned), reason) : EncodePng(&file, image, reason))) {
        platform::RemoveFile(*temporary);
        return false;
    }
    return true;
}

} // namespace

bool WritePngBeside(const std::string& target, const Image& image, std::string* temporary, std::string* reason)
{
    return Beside(target, image, nullptr, temporary, reason);
}

bool WritePngBeside(const std::string& target, Image&& image, std::string* temporary, std::string* reason)
{
    return Beside(target, image, &image, temporary, reason);
}

bool WritePngStream(const std::string& target, const Image& image, std::string* reason)
{
    if (image.empty()) {
        *reason = "nothing to write (empty image)";
        return false;
    }
    platform::File file;
    if (!platform::File::OpenStream(target, &file)) {
        *reason = Reason(errno);
        return false;
    }
    return EncodePng(&file, image, reason);
}

bool PutInPlace(const std::string& temporary, const std::string& target, std::string* reason)
{
    // The old file's access, or a new file's where there is none (any longer) to replace.
    if (!platform::TakeAccessOf(target, temporary)) {
        TakeNewFileAccess(temporary);
    }
    if (!platform::RenameReplacing(temporary, target, reason)) {
        if (platform::OwnerOnlyReplaces(target)) {
            *reason = OwnerOnlyText(target);
        }
        return false;
    }
    return true;
}

bool WritePng(const std::string& name, const Image& image, std::string* error, const std::function<void()>& committing)
{
    platform::OutputTarget target;
    if (!PlaceOutput(name, &target, error)) {
        return false;
    }
    std::string reason;
    bool ok = false;
    if (target.kind == platform::OutputKind::kStream) {
        ok = WritePngStream(target.path, image, &reason);
    } else {
        std::string temporary;
        ok = WritePngBeside(target.path, image, &temporary, &reason);
        if (ok && committing) {
            try {
                committing();
            } catch (...) {
                platform::RemoveFile(temporary);
                throw;
            }
        }
        if (ok && !PutInPlace(temporary, target.path, &reason)) {
            platform::RemoveFile(temporary);
            ok = false;
        }
    }
    if (!ok) {
        *error = name + ": cannot write: " + reason;
    }
    return ok;
}

} // namespace host
