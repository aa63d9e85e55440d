// Where an output file goes and how it takes the place of what was there: the one set of rules every
// command writes by.
#pragma once

#include <functional>
#include <string>

#include "host/image.h"
#include "host/platform.h"

namespace host {

// The target of the output name `name`, checked: a symbolic link is followed to the name it points at;
// a character device or FIFO is written as it is; a directory, a socket, a block device or a device
// name Windows keeps is never written; an output this process may not write, or that nobody may, is
// refused as read-only, whatever it is; an append-only file, which cannot be replaced, is refused; a
// file is refused a name of another image format. False with the whole message ("<name>: cannot
// write: ...").
bool PlaceOutput(const std::string& name, platform::OutputTarget* target, std::string* error);

// PlaceOutput, and before anything renders, what a file's replacement needs: its directory exists,
// takes new files and lets them be renamed (it is not append-only), and lets this process replace the
// file there. False with the whole message.
bool CheckOutput(const std::string& name, platform::OutputTarget* target, std::string* error);

// The image in a new file beside `target` (kNew or kFile), under a short name of its own (no longer
// than a name the system takes, whatever the output's), given in `temporary`, its owner's alone until
// PutInPlace; nothing is left behind on failure. False with the reason alone.
bool WritePngBeside(const std::string& target, const Image& image, std::string* temporary, std::string* reason);
// The same, taking the image (EncodePng's).
bool WritePngBeside(const std::string& target, Image&& image, std::string* temporary, std::string* reason);
// The image written straight into a device or FIFO (kStream). False with the reason alone.
bool WritePngStream(const std::string& target, const Image& image, std::string* reason);
// Puts a file written beside `target` in its place. A file it replaces hands on its ACL (its
// permission bits), extended attributes, owner and group as far as this process may set them, narrowed
// where the owner or group cannot be kept (platform::TakeAccessOf); with none to replace, it gets what
// a new file there gets. The file is replaced, not rewritten, so another hard link to it keeps the old
// content. False with the reason alone; `temporary` is then still there.
bool PutInPlace(const std::string& temporary, const std::string& target, std::string* reason);

// All of it for one file: placed, written beside and put in place, or written into a stream.
// `committing`, when given, is called between the write beside and the rename: should it throw, the
// file written beside is removed, nothing is replaced, and the exception goes on.
bool WritePng(const std::string& name, const Image& image, std::string* error,
              const std::function<void()>& committing = {});

} // namespace host
