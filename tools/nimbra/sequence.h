// Image sequences named by a pattern with one frame number in the file name: "in_%04d.png" (at least
// four digits, zero-padded) or "in_%d.png"; "%%" is a literal per cent sign. The number is formatted
// here, never by printf, so a file name cannot change what the command does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/memory.h"

namespace nimbra {

struct Pattern {
    std::string prefix; // everything before the number, directories included
    std::string suffix; // everything after it
    int width = 0;      // minimum digits, zero-padded (0 for %d)
};

// True when `text` holds one frame-number conversion; a text with none is a plain file name (false,
// no error). A text with more than one, or with the number outside the file name, fails.
bool ParsePattern(const std::string& text, Pattern* pattern);

std::string FrameName(const Pattern& pattern, int frame);

// The frames of the sequence that exist on disk, ascending.
std::vector<int> ScanFrames(const Pattern& pattern);

// A layer that reads a sequence's frames at one depth, each frame checked to have the size of the
// first frame read. The first failure of a read is kept, so that a render whose effect ignored a
// failed checkout is still reported. The last frames read are kept for effects that look at other
// times, and the next ones may be decoded ahead; both are a cache that the budget takes back, oldest
// first, when a read needs the room, and a frame given back is read again when asked for.
class SequenceReader {
public:
    // `frames`: those of `pattern` found on disk (ScanFrames). The frames it keeps are a cache of
    // `budget` (which outlives the reader) when one is given.
    SequenceReader(Pattern pattern, std::vector<int> frames, bool deep, host::MemoryBudget* budget = nullptr);

    const Pattern& pattern() const;
    // The frames found on disk (empty when there are none).
    const std::vector<int>& frames() const;
    // Reads one frame; false with a one-line reason (missing frame, unreadable file, size mismatch).
    bool Read(int frame, std::shared_ptr<const host::Image>* image, std::string* error);
    // Takes `image` (at the reader's depth) as frame `frame` read, the first read: before any Read.
    void Keep(int frame, host::Image image);
    // Starts decoding a frame on a thread of its own, so that a later Read of it waits less, in what
    // room the budget has (its blocks are made only where there is room). A frame prefetched counts as
    // read only when Read takes it: its failure, and its size against the others', are reported then,
    // as for a frame read in place.
    void Prefetch(int frame);
    // How many of the last frames read are kept (8 unless set; at least 1).
    void KeepFrames(size_t count);
    // The size of the frames, as the first frame's header gives it, so that frames are decoded ahead
    // before the first is read; Keep follows with the first frame itself.
    void ExpectSize(int32_t width, int32_t height);
    // Gives back every frame decoded ahead (once its decoding ends).
    void DropAhead();
    // The size of a frame: the first frame read's, or else what the header of the first frame on disk
    // gives; false when unknown.
    bool FrameSize(int64_t* width, int64_t* height) const;
    // The host's view of the sequence, over the first to the last frame found.
    host::LayerSource Source();
    // The first failure of any read so far, "" when none.
    std::string firstError() const;

private:
    struct State;
    std::shared_ptr<State> state_; // shared with the host's view of the sequence
};

} // namespace nimbra
