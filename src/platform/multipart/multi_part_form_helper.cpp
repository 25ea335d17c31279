/*
 * Splits a multipart/form-data body into parts using TLineReader. ReadBoundary takes the first
 * line starting with "--" as the delimiter. ReadPartHeaders then reads header lines up to the
 * blank line, taking the name from Content-Disposition and the type from Content-Type.
 * ReadPartBody returns a view of the bytes up to the next delimiter line, and IsLastPart reads
 * that delimiter and looks for the closing "--". These calls must run in that order, since each
 * starts where the last left the reader. FirstPartBody turns errors into nothing, while
 * ExtractMultiPartValues lets them propagate.
 */
#include "platform/multipart/multi_part_form_helper.h"

#include "platform/multipart/detail/trim_blanks.h"
#include "platform/multipart/encoded_words.h"
#include "platform/text/ascii_text.h"

namespace scrivana::multipart {
namespace {

using detail::TrimBlanks;
using text::EqualsIgnoreCase;
using text::StartsWithIgnoreCase;

// Splits "Name: value" into its trimmed name and value; false when the line has no colon.
bool SplitHeader(std::string_view line, std::string_view& name, std::string_view& value) {
  // The first colon splits the line, so "a: b:c" gives name "a" and value "b:c".
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return false;
  name = TrimBlanks(line.substr(0, colon));
  value = TrimBlanks(line.substr(colon + 1));
  return true;
}

// The text of a quoted string starting at text[0] ('"'): up to the closing quote, a doubled quote
// standing for one; the rest of the text when there is no closing quote.
std::string Unquote(std::string_view text) {
  std::string out;
  // Reading starts at 1, past the opening quote; the quoted text "a""b" gives a"b.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      if (i + 1 < text.size() && text[i + 1] == '"') {
        out += '"';
        ++i;
        continue;
      }
      break;
    }
    out += text[i];
  }
  return out;
}

// The name parameter of a Content-Disposition value ("form-data; name=\"x\"; filename=..."):
// empty when absent or not quoted. Semicolons inside quotes do not end a parameter.
std::string DispositionName(std::string_view value) {
  // Scanning starts at the first ';', so the disposition type before it is never taken as a
  // parameter.
  std::size_t start = value.find(';');
  while (start != std::string_view::npos) {
    std::size_t end = start + 1;
    bool quoted = false;
    while (end < value.size() && (quoted || value[end] != ';')) {
      // The quote flag toggles, so in "; filename=\"a;b\"; name=\"x\"" the semicolon inside quotes
      // does not end the filename parameter.
      if (value[end] == '"')
        quoted = !quoted;
      ++end;
    }
    const std::string_view parameter = value.substr(start + 1, end - start - 1);
    const std::size_t equals = parameter.find('=');
    // The whole trimmed parameter name is compared, so "filename" does not match "name".
    if (equals != std::string_view::npos &&
        EqualsIgnoreCase(TrimBlanks(parameter.substr(0, equals)), "name")) {
      const std::string_view text = TrimBlanks(parameter.substr(equals + 1));
      // An unquoted name gives the empty name, not its bare text.
      if (text.empty() || text.front() != '"')
        return {};
      return DecodeEncodedWords(Unquote(text));
    }
    // The loop resumes at the ';' that ended this parameter, or stops at the end of the value.
    start = end < value.size() ? end : std::string_view::npos;
  }
  return {};
}

} // namespace

bool TMultiPartFormHelper::IsDelimiterLine(std::string_view line) const {
  // This is a prefix test, so the closing "--boundary--" line and lines with trailing padding also
  // count as delimiters.
  return line.starts_with(FBoundary);
}

void TMultiPartFormHelper::ReadBoundary() {
  std::string_view line;
  // Preamble lines before the first "--" line are skipped; a body without such a line throws
  // EEndOfStream.
  do {
    line = FSource.ReadLine();
  } while (!line.starts_with("--"));
  // Transport padding after the boundary is not part of it.
  FBoundary = line.substr(0, line.find_last_not_of(" \t") + 1);
}

bool TMultiPartFormHelper::ReadPartHeaders(TMultiPartValue& part) {
  for (;;) {
    const std::string_view line = FSource.ReadLine();
    if (line.empty())
      return true;
    if (IsDelimiterLine(line)) {
      // A delimiter before the blank line means the part has no body. Seeking back to its start
      // leaves it for IsLastPart to read again.
      FSource.Seek(FSource.LineStart());
      return false;
    }
    if (part.FHeaders.size() == MaxHeaderLines)
      throw EMultiPartError("A multipart part has more than " + std::to_string(MaxHeaderLines) +
                            " header lines");
    // Every header line is kept raw, whether or not it has a colon.
    part.FHeaders.emplace_back(line);
    std::string_view name, value;
    if (!SplitHeader(line, name, value))
      continue;
    // Only a form-data disposition sets the name.
    if (EqualsIgnoreCase(name, "Content-Disposition") && StartsWithIgnoreCase(value, "form-data"))
      part.FName = DispositionName(value);
    else if (EqualsIgnoreCase(name, "Content-Type"))
      part.FContentType = value;
  }
}

std::string_view TMultiPartFormHelper::ReadDelimiterLine() {
  std::string_view line;
  do {
    line = FSource.ReadLine();
  } while (!IsDelimiterLine(line));
  return line;
}

std::string_view TMultiPartFormHelper::ReadPartBody() {
  // Begin is just after the blank line that ended the headers.
  const std::size_t begin = FSource.Position();
  ReadDelimiterLine();
  const std::size_t delimiter = FSource.LineStart();
  // Seeking back leaves the delimiter line for IsLastPart to read.
  FSource.Seek(delimiter);

  // The line break before the delimiter line belongs to the delimiter.
  const std::string_view source = FSource.Source();
  std::size_t end = delimiter;
  // One line break is stripped, LF and then CR, so "abc\r\n--b" gives "abc".
  if (end > begin && source[end - 1] == '\n')
    --end;
  if (end > begin && source[end - 1] == '\r')
    --end;
  return source.substr(begin, end - begin);
}

bool TMultiPartFormHelper::IsLastPart() {
  // For boundary "--b", the line "--b--" leaves "--" after the boundary and is the closing
  // delimiter.
  return ReadDelimiterLine().substr(FBoundary.size()).starts_with("--");
}

std::optional<std::string_view> TMultiPartFormHelper::FirstPartBody(std::string_view source) {
  TMultiPartFormHelper helper(source);
  try {
    helper.ReadBoundary();
    TMultiPartValue part;
    if (!helper.ReadPartHeaders(part))
      return std::nullopt;
    return helper.ReadPartBody();
  } catch (const EMultiPartError&) {
    return std::nullopt;
  }
}

bool TMultiPartFormHelper::ExtractMultiPartValue(std::string_view source, std::string& dest) {
  const std::optional<std::string_view> body = FirstPartBody(source);
  // The body is appended to whatever dest already holds.
  if (body)
    dest.append(*body);
  return body.has_value();
}

std::shared_ptr<IMultiPartValueList>
TMultiPartFormHelper::ExtractMultiPartValues(std::string_view source) {
  TMultiPartFormHelper helper(source);
  auto values = std::make_shared<TMultiPartValues>();
  helper.ReadBoundary();
  do {
    // The cap is checked before each part is added, so a body with more than MaxParts parts
    // throws.
    if (values->GetList().size() == MaxParts)
      throw EMultiPartError("A multipart body has more than " + std::to_string(MaxParts) +
                            " parts");
    TMultiPartValue part;
    if (helper.ReadPartHeaders(part))
      part.FStream = helper.ReadPartBody();
    values->Add(std::move(part));
  } while (!helper.IsLastPart());
  return values;
}

} // namespace scrivana::multipart
