/*
 * Byte-level text helpers for messages and name matching: ASCII lowering, trimming, quoting with
 * escapes, shortening long input, and suggesting near names by edit distance. Cut and Quote
 * compose into Shown, and DidYouMean words what Closest ranks with Distance.
 */
#include "tools/nimbra/text.h"

#include <algorithm>
#include <cctype>

namespace nimbra {

std::string Lower(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        // The cast keeps bytes from 0x80 up from reaching tolower as negative values, which it
        // does not accept.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string Trim(const std::string& text)
{
    // Only spaces and tabs are blanks: "  ab\t" keeps "ab", and a text of blanks alone gives "".
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return "";
    }
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Cut(const std::string& text)
{
    constexpr size_t kLongest = 40;
    if (text.size() <= kLongest) {
        return text;
    }
    // Not inside a UTF-8 sequence.
    size_t keep = 24;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    return text.substr(0, keep) + "... (" + std::to_string(text.size()) + " characters)";
}

std::string Shown(const std::string& text) { return Quote(Cut(text)); }

namespace {

size_t Distance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        // One row suffices: diagonal carries the previous row's row[j-1] before it is overwritten;
        // "cat" to "cut" gives 1.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::vector<std::string> Closest(const std::string& word, const std::vector<std::string>& candidates, size_t count)
{
    const std::string w = Lower(word);
    std::vector<std::pair<size_t, std::string>> scored;
    for (const std::string& c : candidates) {
        const std::string lc = Lower(c);
        // Compare with the whole name and with its last word, so that "clarfex" finds "QM Clarifex".
        const size_t space = lc.rfind(' ');
        size_t d = Distance(w, lc);
        if (space != std::string::npos) {
            d = std::min(d, Distance(w, lc.substr(space + 1)));
        }
        const bool contains = !w.empty() && lc.find(w) != std::string::npos;
        // A nine-letter word allows 3 edits, a short one 2; containing the word counts as 1.
        const size_t limit = std::max<size_t>(2, w.size() / 3);
        if (contains) {
            d = std::min<size_t>(d, 1);
        }
        if (d <= limit) {
            scored.emplace_back(d, c);
        }
    }
    // Stable, so names at equal distance keep the candidates' order.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (size_t i = 0; i < scored.size() && out.size() < count; ++i) {
        out.push_back(scored[i].second);
    }
    return out;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates)
{
    const std::vector<std::string> close = Closest(word, candidates);
    if (close.empty()) {
        return "";
    }
    std::string out = ", did you mean ";
    for (size_t i = 0; i < close.size(); ++i) {
        if (i > 0) {
            out += i + 1 == close.size() ? " or " : ", ";
        }
        out += Quote(close[i]);
    }
    return out + "?";
}

size_t TextWidth(const std::string& text)
{
    // Counts each byte that is not a continuation byte (10xxxxxx), one per code point: "é" counts
    // 1.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace nimbra
