/*
 * Looks for the end of a request head in the bytes received so far and, once the blank line is
 * there, parses the head in one pass. ParseRequestHead only scans for line ends and applies the
 * limits; it keeps no state, so an unfinished head is scanned again from its start at the next
 * call. ParseCompleteHead then checks the request line and the headers in order, and the first
 * fault becomes a refusal with its HTTP status. The request is filled in along the way, so its
 * content counts only when the result is kComplete.
 */
#include "server/http_request.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/text_helpers.h"

namespace pelutiko {
namespace {

// Blanks around a header's value (HTTP's optional white space).
constexpr std::string_view kBlanks = " \t";

bool IsTokenChar(char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  // The cast is needed because a plain char from 0x80 up may be negative, which isalnum does not
  // accept.
  return std::isalnum(static_cast<unsigned char>(c)) || kSymbols.find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

HeadParse Refuse(int status, std::string reason) {
  HeadParse parse;
  parse.state = HeadParse::State::kRefused;
  parse.status = status;
  parse.reason = std::move(reason);
  return parse;
}

// The lines of a complete head, without their line ends; empty when a line holds a bare CR.
struct Lines {
  std::vector<std::string_view> lines;
  // Set when a CR is left after the one before the line feed is cut; the lines are collected even
  // then.
  bool strayCarriageReturn = false;
};

Lines SplitLines(std::string_view head) {
  Lines result;
  while (!head.empty()) {
    const size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    // One CR is dropped, so "a\r\n" and "a\n" give the same line, while "a\r\r\n" keeps a CR that
    // the next test finds.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) result.strayCarriageReturn = true;
    result.lines.push_back(line);
  }
  return result;
}

HeadParse ParseCompleteHead(std::string_view head, size_t consumed, HttpRequest& request) {
  const Lines lines = SplitLines(head);
  if (lines.strayCarriageReturn || lines.lines.empty()) return Refuse(400, "malformed line end");

  const std::string_view requestLine = lines.lines.front();
  const size_t firstSpace = requestLine.find(' ');
  const size_t lastSpace = requestLine.rfind(' ');
  // No space or a single one cannot separate three parts. With more than two, as in "GET /a b
  // HTTP/1.1", the target becomes "/a b" and its space is refused below.
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
    return Refuse(400, "malformed request line");
  const std::string_view method = requestLine.substr(0, firstSpace);
  const std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = requestLine.substr(lastSpace + 1);
  if (!IsToken(method)) return Refuse(400, "malformed method");
  if (target.empty() || target.front() != '/' ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
    return Refuse(400, "malformed target");
  }
  if (version == "HTTP/1.1") {
    request.keepAlive = true;
  } else if (version == "HTTP/1.0") {
    request.keepAlive = false;
  } else {
    return Refuse(505, "unsupported version");
  }
  request.method = std::string(method);
  request.target = std::string(target);

  for (size_t i = 1; i < lines.lines.size(); ++i) {
    const std::string_view line = lines.lines[i];
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
      return Refuse(400, "malformed header");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1), kBlanks);
    // Bytes from 0x80 up pass, whether char is signed or not; a tab inside the value passes too.
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; })) {
      return Refuse(400, "control character in a header");
    }
    if (EqualsIgnoringCase(name, "Connection")) {
      std::string_view rest = value;
      while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view option = Trim(rest.substr(0, comma), kBlanks);
        if (EqualsIgnoringCase(option, "close")) request.keepAlive = false;
        // For HTTP/1.0 the later of "close" and "keep-alive" wins. For HTTP/1.1 "keep-alive"
        // changes nothing, so it cannot undo a "close".
        if (EqualsIgnoringCase(option, "keep-alive") && version == "HTTP/1.0") request.keepAlive = true;
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      }
    } else if (EqualsIgnoringCase(name, "Content-Length")) {
      if (value.empty() ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return Refuse(400, "malformed Content-Length");
      }
      // A value of zeros only, such as "000", means no body and passes. Looking at the digits
      // instead of converting them leaves no number to overflow.
      if (value.find_first_not_of('0') != std::string_view::npos) return Refuse(413, "request with a body");
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      return Refuse(501, "request with a body");
    }
  }
  HeadParse parse;
  parse.state = HeadParse::State::kComplete;
  parse.consumed = consumed;
  return parse;
}

}  // namespace

// Without a '?' find gives npos and substr takes the whole target. The view points into `target`,
// so it must not outlive the request or a change to that string.
std::string_view HttpRequest::Path() const { return std::string_view(target).substr(0, target.find('?')); }

std::string_view HttpRequest::Query() const {
  const size_t mark = target.find('?');
  return mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
}

HeadParse ParseRequestHead(std::string_view buffer, const HttpLimits& limits, HttpRequest& request) {
  // Blank lines before a request line are allowed (some clients send one after a body), within the bound.
  size_t start = 0;
  while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n')) ++start;

  size_t lineStart = start;
  size_t headerLines = 0;
  while (true) {
    const size_t end = buffer.find('\n', lineStart);
    if (end == std::string_view::npos) break;
    const size_t length = end + 1 - lineStart;
    // The limit counts from the start of the buffer, so skipped blank lines use it up too.
    if (end + 1 > limits.maxHeadBytes) break;
    // A bare "\n" or "\r\n" ends the head. The head passed on begins at `start`, but the consumed
    // count includes the skipped blanks: for "\r\nGET / HTTP/1.1\r\n\r\n" the head is 18 bytes and
    // 20 are consumed.
    if (length == 1 || (length == 2 && buffer[lineStart] == '\r')) {
      return ParseCompleteHead(buffer.substr(start, end + 1 - start), end + 1, request);
    }
    // The request line is not counted, so with a limit of 64 the 65th header line is refused, even
    // before the head is complete.
    if (lineStart != start && ++headerLines > limits.maxHeaders) return Refuse(431, "too many headers");
    lineStart = end + 1;
  }
  // Up to the limit, more bytes are awaited. Beyond it, lineStart still at `start` means that the
  // request line itself did not end within the limit.
  if (buffer.size() > limits.maxHeadBytes) {
    return lineStart == start ? Refuse(414, "request line too long") : Refuse(431, "head too large");
  }
  return HeadParse{};
}

}  // namespace pelutiko
