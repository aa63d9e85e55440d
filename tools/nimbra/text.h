// Text for the command's messages and name matching: case, quoting, what the user typed shown short,
// blanks, the closest names to a misspelt one, and the width of a UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace nimbra {

std::string Lower(const std::string& text);
bool EqualNoCase(const std::string& a, const std::string& b);
// Without the blanks and tabs at either end.
std::string Trim(const std::string& text);

// A string quoted for messages and JSON-free output: "text".
std::string Quote(const std::string& text);
// What the user typed, for a message: a text too long to read whole is cut, saying how long it was.
std::string Cut(const std::string& text);
// Cut and quoted.
std::string Shown(const std::string& text);

// Up to `count` candidates closest to `word` (any case), closest first, only those near enough to be
// a likely typo or that begin with or contain it.
std::vector<std::string> Closest(const std::string& word, const std::vector<std::string>& candidates, size_t count = 3);
// ", did you mean \"a\" or \"b\"?" or "" when nothing is close.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

// The characters of a UTF-8 text, for aligning columns.
size_t TextWidth(const std::string& text);

} // namespace nimbra
