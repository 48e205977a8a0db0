// The prefilter of the wording check: where in a text a row's pattern may begin.
//
// Contract: it never drops a match. When every match of a row's pattern begins
// with one of the row's leads (its stated literal beginnings, below) at the start
// of a word, candidates(text)[row] holds every position at which a match of that
// row can begin. It may hold positions where the pattern then fails: the caller
// runs the pattern, anchored, at each. Nothing here reads a pattern; the leads
// are data the table states.
//
// "The start of a word" is where "\b" can hold before a letter: a letter not
// preceded by an ASCII letter, digit or "_". Letters are compared caselessly as
// the pattern engine does, for which only two characters outside ASCII match
// ASCII letters: LATIN SMALL LETTER LONG S ("s") and KELVIN SIGN ("k").
//
// The text is read once, however many rows there are: a word start passes a
// three-letter gate (one lookup) before any lead is tried there, and most word
// starts of real text fail at it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quenbase::phishing {

// A literal that every match of a row, or of one of its alternatives, begins with.
struct WordLead {
  // Lower-case; it begins with an ASCII letter. Its letters match caselessly, its
  // other characters (space, digit, hyphen, apostrophe) only themselves.
  std::string_view text;
  // Then a white-space character (Unicode's White_Space).
  bool space_after = false;
  // When not empty (with space_after): after all the white space that follows,
  // one of these characters (letters caselessly).
  std::string_view then = {};
};

class WordingPrefilter {
 public:
  // The leads of each row; a row with none gets no candidates (its pattern must
  // be searched for everywhere). Throws std::logic_error for a lead that does not
  // begin with an ASCII letter, or more than 32 leads with one first letter.
  explicit WordingPrefilter(std::span<const std::span<const WordLead>> leads_of_rows);
  ~WordingPrefilter();
  WordingPrefilter(WordingPrefilter&&) noexcept;
  WordingPrefilter& operator=(WordingPrefilter&&) noexcept;

  // For each row, in text order and each once: the word starts at which one of the
  // row's leads stands.
  std::vector<std::vector<std::size_t>> candidates(std::string_view text) const;

 private:
  struct Tables;
  std::unique_ptr<const Tables> tables_;
};

}  // namespace quenbase::phishing
