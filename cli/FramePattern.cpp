/*
 * Turns a file name with one frame field into a folder, prefix, suffix and digit width, and
 * converts between that pattern and the names of real files. A pattern comes either from typed
 * text or from searching a folder for a single numbered set of PNGs. FrameOf accepts just the
 * spelling PathOf would write, so a frame has one name within a pattern; the folder search and the
 * frame listing both rely on that.
 */
#include "cli/FramePattern.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include <dirent.h>

#include "cli/FrameRange.h"

namespace vesperine::cli {
namespace {

// Bounds the width of a field as well as the numbers read from names, which keeps std::stoll in
// FrameOf well clear of overflow.
constexpr int kMostDigits = 9;

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.find_last_of('/');
  // A bare name gets the folder ".", which PathOf and Text leave out again. "/a.png" gives "/"
  // rather than an empty folder, and "x/y/a.png" gives "x/y".
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// The names in a folder, "." and ".." left out.
bool ReadFolder(const std::string& folder, std::vector<std::string>* names, std::string* error) {
  // closedir runs on each way out, but not when opendir returned null.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (dir == nullptr) {
    *error = folder + ": " + std::strerror(errno);
    return false;
  }
  // readdir promises no order, so callers that need one sort the names themselves.
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  return true;
}

bool EndsWithPng(const std::string& name) {
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  // tolower is undefined for negative values, which a plain char may hold for a non-ASCII byte,
  // hence the cast.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".png";
}

// The digits between `prefix` and `suffix` when the name is those three and nothing else.
bool DigitsBetween(const std::string& name, const std::string& prefix, const std::string& suffix,
                   std::string* digits) {
  // Demands at least one digit and keeps prefix and suffix from overlapping: with "a1" and
  // "1.png", the name "a1.png" matches both ends but is too short.
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  *digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return digits->find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string FramePattern::PathOf(int64_t frame) const {
  std::string number = std::to_string(frame);
  // The width is a minimum: with 4 digits, frame 7 becomes 0007 while 12345 stays whole.
  if (int(number.size()) < digits) number.insert(0, size_t(digits) - number.size(), '0');
  const std::string name = prefix + number + suffix;
  return folder == "." ? name : folder == "/" ? "/" + name : folder + "/" + name;
}

bool FramePattern::FrameOf(const std::string& fileName, int64_t* frame) const {
  std::string number;
  if (!DigitsBetween(fileName, prefix, suffix, &number)) return false;
  // With a width of 4, "007" is refused as too short. The upper bound has to be checked before the
  // conversion below.
  if (number.size() > size_t(kMostDigits) || int(number.size()) < digits) return false;
  // A number written wider than it needs is another file's name (plate.01.png beside plate.1.png).
  if (number.size() > size_t(digits) && number[0] == '0') return false;
  *frame = std::stoll(number);
  return true;
}

std::string FramePattern::Text() const {
  std::string field = digits > 1 ? "%0" + std::to_string(digits) + "d" : "%d";
  // Doubles each % so that ParseFramePattern reads it as part of the name. The folder needs no
  // escaping, since fields are looked for in the last component alone.
  const auto escape = [](const std::string& text) {
    std::string escaped;
    for (char c : text) escaped += c == '%' ? std::string("%%") : std::string(1, c);
    return escaped;
  };
  const std::string name = escape(prefix) + field + escape(suffix);
  return folder == "." ? name : folder == "/" ? "/" + name : folder + "/" + name;
}

bool ParseFramePattern(const std::string& path, FramePattern* pattern, std::string* error) {
  // An empty message on a false return tells the caller that the name is plain, not malformed, so
  // an old message must not linger.
  error->clear();
  std::string folder, name;
  SplitPath(path, &folder, &name);
  // Each field, a run of '#' or %d or %0Nd, by its width and where it stands in `literal`: the
  // name with %% read as % and the fields left out.
  struct Field {
    int digits;
    size_t at;
  };
  std::vector<Field> fields;
  std::string literal;
  // For plate.####.png, `literal` ends as "plate..png" with one field of 4 digits at 6, which
  // later splits into "plate." and ".png".
  for (size_t i = 0; i < name.size();) {
    if (name[i] == '#') {
      const size_t run = name.find_first_not_of('#', i);
      const size_t length = (run == std::string::npos ? name.size() : run) - i;
      fields.push_back({int(length), literal.size()});
      i += length;
      continue;
    }
    if (name[i] != '%') {
      literal += name[i++];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      literal += '%';
      i += 2;
      continue;
    }
    // %d or %0Nd.
    size_t j = i + 1;
    int digits = 1;
    if (j < name.size() && name[j] == '0') {
      size_t end = name.find_first_not_of("0123456789", j + 1);
      if (end == std::string::npos) end = name.size();
      const std::string width = name.substr(j + 1, end - j - 1);
      // The width must be a single digit from 1 to 9: %04d passes, while %0d (empty width) and
      // %010d (width "10") are refused.
      if (width.size() != 1 || width == "0") {
        *error = path + ": " + name.substr(i, end + 1 - i) +
                 " is no frame field we write: use %d, or %0Nd with N from 1 to 9";
        return false;
      }
      digits = width[0] - '0';
      j = end;
    }
    if (j >= name.size() || name[j] != 'd') {
      *error = path + ": the % in the file name starts no frame field: use %d, %0Nd or ####, "
                      "and %% for a % of the name";
      return false;
    }
    fields.push_back({digits, literal.size()});
    i = j + 1;
  }
  if (fields.empty()) return false;
  if (fields.size() > 1) {
    *error = path + ": more than one frame field in the file name";
    return false;
  }
  // Only a run of # can get here with more, because the % form takes a one-digit width.
  if (fields[0].digits > kMostDigits) {
    *error = path + ": a frame number of more than 9 digits";
    return false;
  }
  pattern->folder = folder;
  pattern->prefix = literal.substr(0, fields[0].at);
  pattern->suffix = literal.substr(fields[0].at);
  pattern->digits = fields[0].digits;
  return true;
}

bool FindSequenceInFolder(const std::string& folder, FramePattern* pattern, std::string* error) {
  std::vector<std::string> names;
  if (!ReadFolder(folder, &names, error)) return false;
  // Sorting makes the example name, and the file blamed in an error, the same on each run whatever
  // order the folder gives.
  std::sort(names.begin(), names.end());
  // Each numbered PNG by what surrounds its last run of digits; the shortest number written
  // with leading zeros gives the width.
  struct Candidate {
    FramePattern pattern;
    std::string example;
    int paddedDigits = 0;  // 0: no number has a leading zero
  };
  std::map<std::pair<std::string, std::string>, Candidate> found;
  for (const std::string& name : names) {
    if (name[0] == '.' || !EndsWithPng(name)) continue;
    // In shot2.0010.png the last run is 0010, so the prefix is "shot2." and the suffix ".png"; the
    // earlier 2 stays part of the prefix.
    const size_t end = name.find_last_of("0123456789");
    if (end == std::string::npos) continue;
    const size_t start = name.find_last_not_of("0123456789", end);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    const int length = int(end + 1 - begin);
    if (length > kMostDigits) continue;
    Candidate& c = found[{name.substr(0, begin), name.substr(end + 1)}];
    if (c.example.empty()) {
      c.pattern.folder = folder;
      c.pattern.prefix = name.substr(0, begin);
      c.pattern.suffix = name.substr(end + 1);
      c.example = name;
    }
    // Only a leading zero proves padding: 0099 says the width is 4, while 10000 could belong to
    // any width up to 5. If 001 and 0001 are both there, the width is 3 and the check below
    // refuses 0001.
    if (length > 1 && name[begin] == '0' && (c.paddedDigits == 0 || length < c.paddedDigits))
      c.paddedDigits = length;
  }
  if (found.empty()) {
    *error = folder + ": is a directory with no numbered PNG files (such as plate.0001.png)";
    return false;
  }
  if (found.size() > 1) {
    std::string list;
    for (auto& [key, c] : found) {
      // Text needs the width, which is otherwise settled only once a single candidate remains.
      c.pattern.digits = std::max(c.paddedDigits, 1);
      list += (list.empty() ? "" : ", ") + c.pattern.Text();
    }
    *error = folder + ": more than one sequence (" + list + "); name one with a pattern";
    return false;
  }
  Candidate& only = found.begin()->second;
  only.pattern.digits = std::max(only.paddedDigits, 1);
  // Every frame must be named as the pattern writes it, or two names could be one frame.
  for (const std::string& name : names) {
    std::string digits;
    int64_t frame = 0;
    // Also catches numbers over nine digits, which the first pass skipped, when they share the
    // prefix and suffix.
    if (name[0] != '.' && DigitsBetween(name, only.pattern.prefix, only.pattern.suffix, &digits) &&
        !only.pattern.FrameOf(name, &frame)) {
      *error = folder + ": " + name + " is not numbered as " + only.example +
               " is; name the sequence with a pattern";
      return false;
    }
  }
  *pattern = only.pattern;
  return true;
}

bool ListFrames(const FramePattern& pattern, std::vector<int64_t>* frames, std::string* error) {
  std::vector<std::string> names;
  if (!ReadFolder(pattern.folder, &names, error)) return false;
  frames->clear();
  for (const std::string& name : names) {
    int64_t frame = 0;
    // Names outside the pattern and frames past the last allowed number are passed over without an
    // error, so an empty list still counts as success.
    if (pattern.FrameOf(name, &frame) && frame <= kLastFrameNumber) frames->push_back(frame);
  }
  // Sorts by number, so frame 2 comes before 10 even without padding.
  std::sort(frames->begin(), frames->end());
  return true;
}

}  // namespace vesperine::cli
