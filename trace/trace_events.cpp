/*
 * Turns a trace event into its one line of text and reads such a line back. format_event picks the
 * format overload for the event's type; parse_event finds the prefix a text begins with, takes it
 * off and hands the rest to that kind's parser, which may find that it does not fit. Both ways
 * share the prefix constants and one form for an interface's name, written by append_interface and
 * read by take_interface, so a change on one side needs the same on the other. format_event_piece
 * and read_event_piece do this for the numbered pieces of a long text.
 */
#include "trace_events.h"

#include "escape_controls.h"
#include "hex_form.h"

#include <charconv>
#include <utility>

namespace zt461k {

namespace {

// The trailing space or colon belongs to the prefix, so that a parser's text starts right at the
// value. stopped_prefix has none, as nothing need follow it. traced_port.cpp spells most of these
// words out itself, so a change here needs the same change there, and traces already written with
// the old words would no longer read.
constexpr std::string_view enumerated_prefix = "enumerated ";
constexpr std::string_view opened_prefix = "opened ";
constexpr std::string_view output_reports_prefix = "output reports of ";
constexpr std::string_view closed_prefix = "closed ";
constexpr std::string_view disconnected_prefix = "disconnected ";
constexpr std::string_view permission_refused_prefix = "open refused for lack of permission: ";
constexpr std::string_view open_refused_prefix = "open refused: ";
constexpr std::string_view open_failed_prefix = "open failed: ";
constexpr std::string_view write_refused_prefix = "write refused on ";
constexpr std::string_view next_report_prefix = "USB device ";
constexpr std::string_view stopped_prefix = "stopped by a signal";
constexpr std::string_view exit_status_prefix = "exit status ";
constexpr std::string_view look_suffix = "; look ";
constexpr std::string_view polls_suffix = " polls";

// Appended piece by piece throughout: GCC 12 warns falsely (-Wrestrict) on a
// literal joined to a temporary string at -O3.
void append_interface(std::string& text, const traced_interface& i)
{
    // Path and location go in as they stand, since traced_interface_of escapes them when it makes
    // the name.
    text += i.path;
    text += " (interface ";
    text += std::to_string(i.number);
    if (!i.location.empty()) {
        text += ", location ";
        text += i.location;
    }
    text += ')';
}

std::string with_interface(std::string_view prefix, const traced_interface& i, std::string_view rest = {})
{
    std::string text(prefix);
    append_interface(text, i);
    text += rest;
    return text;
}

std::string format(const enumerated_event& e)
{
    std::string text(enumerated_prefix);
    text += hex_form(e.vendor_id);
    text += ':';
    text += hex_form(e.product_id);
    text += ':';
    if (e.interfaces.empty())
        text += " none";
    for (const traced_interface& i : e.interfaces) {
        text += ' ';
        append_interface(text, i);
    }
    if (e.look) {
        text += look_suffix;
        text += std::to_string(*e.look);
    }
    return text;
}

std::string format(const opened_event& e)
{
    std::string text = with_interface(opened_prefix, e.interface, " as USB device ");
    text += std::to_string(e.usb_device);
    return text;
}

std::string format(const output_reports_event& e)
{
    std::string text = with_interface(output_reports_prefix, e.interface, ":");
    if (e.ids.empty())
        text += " none";
    for (const std::uint8_t id : e.ids) {
        text += ' ';
        text += hex_form(id);
    }
    return text;
}

std::string format(const closed_event& e)
{
    return with_interface(closed_prefix, e.interface);
}

std::string format(const disconnected_event& e)
{
    return with_interface(disconnected_prefix, e.interface);
}

std::string with_reason(std::string_view prefix, const traced_interface& i, std::string_view reason)
{
    std::string text = with_interface(prefix, i, ": ");
    text += reason;
    return text;
}

std::string format(const open_refused_event& e)
{
    // The flag is kept in the choice of prefix alone; parse_event sets it again from the prefix it
    // matched.
    return with_reason(e.permission ? permission_refused_prefix : open_refused_prefix, e.interface, e.reason);
}

std::string format(const open_failed_event& e)
{
    return with_reason(open_failed_prefix, e.interface, e.reason);
}

std::string format(const write_refused_event& e)
{
    return with_reason(write_refused_prefix, e.interface, e.reason);
}

std::string format(const next_report_event& e)
{
    std::string text(next_report_prefix);
    text += std::to_string(e.usb_device);
    text += " interface ";
    text += std::to_string(e.interface);
    text += ": next report after ";
    text += std::to_string(e.polls);
    text += polls_suffix;
    return text;
}

std::string format(const stopped_event& e)
{
    std::string text(stopped_prefix);
    // Tests whether a count is there, not its value: a wait of no polls yet is still written as "
    // after 0 polls".
    if (e.polls) {
        text += " after ";
        text += std::to_string(*e.polls);
        text += polls_suffix;
    }
    return text;
}

std::string format(const exit_status_event& e)
{
    std::string text(exit_status_prefix);
    text += std::to_string(e.status);
    return text;
}

// Reads the whole of `text` as one number: an empty text, a leading space or '+', trailing
// characters or a value too large for T all give false. The type of `out` thus sets the range, and
// a '-' is taken for signed types only, which lets an interface number of -1 read back.
template <typename T> bool parse_integer(std::string_view text, T& out, int base = 10)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// "0x" and lowercase hexadecimal digits, as the trace writes an ID.
bool read_hex(std::string_view text, std::uint16_t& out)
{
    // from_chars takes no "0x" of its own in base 16, so the prefix is checked and cut off first.
    // An ID above 0xffff is refused as out of range.
    return text.starts_with("0x") && parse_integer(text.substr(2), out, 16);
}

// Takes the prefix off `text` only when it is there; on false the caller's view is unchanged and
// another prefix can be tried.
bool take_prefix(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Reads a named interface at the start of `text` and takes it off. A
// location may hold parentheses of its own (Windows names the ports
// "PCIROOT(0)#PCI(1400)#..."): it ends at the one that closes the name's.
std::optional<traced_interface> take_interface(std::string_view& text)
{
    constexpr std::string_view opening = " (interface ";
    const std::size_t at = text.find(opening);
    if (at == std::string_view::npos)
        return std::nullopt;
    traced_interface named;
    named.path = std::string(text.substr(0, at));
    std::string_view rest = text.substr(at + opening.size());
    // The number ends at the comma before a location or at the closing parenthesis. That character
    // stays in `rest`, since the checks below tell by it which of the two forms this is.
    const std::size_t number_end = rest.find_first_of(",)");
    if (number_end == std::string_view::npos || !parse_integer(rest.substr(0, number_end), named.number))
        return std::nullopt;
    rest.remove_prefix(number_end);
    constexpr std::string_view location = ", location ";
    if (rest.starts_with(location)) {
        rest.remove_prefix(location.size());
        // Starts at 1 for the name's own parenthesis, opened before "interface". In "PCIROOT(0))"
        // the depth goes to 2 at '(', back to 1 at the first ')' and to 0 at the last, which ends
        // the location as "PCIROOT(0)".
        int depth = 1;
        std::size_t end = 0;
        for (; end < rest.size(); ++end) {
            if (rest[end] == '(')
                ++depth;
            else if (rest[end] == ')' && --depth == 0)
                break;
        }
        // The closing parenthesis never came, so the name was cut short.
        if (end == rest.size())
            return std::nullopt;
        named.location = std::string(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (!rest.starts_with(')'))
        return std::nullopt;
    rest.remove_prefix(1);
    // The caller's view moves on only here, once the whole name has been read; on the failures
    // above it is left as it was.
    text = rest;
    return named;
}

std::optional<trace_event> parse_enumerated(std::string_view text)
{
    enumerated_event e;
    // In "0x145f:0x2f3: none; look 3" the colons are at 6 and 12, so the product ID is the 5
    // characters from 7, and " none; look 3" is left for the steps below.
    const std::size_t colon = text.find(':');
    const std::size_t second = colon == std::string_view::npos ? colon : text.find(':', colon + 1);
    if (second == std::string_view::npos || !read_hex(text.substr(0, colon), e.vendor_id) ||
        !read_hex(text.substr(colon + 1, second - colon - 1), e.product_id))
        return std::nullopt;
    text.remove_prefix(second + 1);
    // Searched from the end, because a path or location may hold the same words. If no whole
    // number follows, the text is left uncut and e.look empty, and the list of interfaces has to
    // account for all of it; a trace without looks reads this way.
    const std::size_t suffix = text.rfind(look_suffix);
    std::size_t look = 0;
    if (suffix != std::string_view::npos && parse_integer(text.substr(suffix + look_suffix.size()), look)) {
        e.look = look;
        text = text.substr(0, suffix);
    }
    if (text == " none")
        return e;
    // Each name comes with one space before it, and take_interface stops right after its closing
    // parenthesis, so each round starts at the next space or at the end.
    while (!text.empty()) {
        if (!take_prefix(text, " "))
            return std::nullopt;
        std::optional<traced_interface> named = take_interface(text);
        if (!named)
            return std::nullopt;
        e.interfaces.push_back(std::move(*named));
    }
    return e;
}

std::optional<trace_event> parse_opened(std::string_view text)
{
    opened_event e;
    std::optional<traced_interface> named = take_interface(text);
    // The device number must be all that is left: parse_integer refuses a text with something
    // after the digits.
    if (!named || !take_prefix(text, " as USB device ") || !parse_integer(text, e.usb_device))
        return std::nullopt;
    e.interface = std::move(*named);
    return e;
}

std::optional<trace_event> parse_output_reports(std::string_view text)
{
    output_reports_event e;
    std::optional<traced_interface> named = take_interface(text);
    if (!named || !take_prefix(text, ":"))
        return std::nullopt;
    e.interface = std::move(*named);
    if (text == " none")
        return e;
    while (!text.empty()) {
        // The search starts at 1 to pass over the word's own leading space. " 0x1 0x4f" gives "
        // 0x1" and then " 0x4f"; for the last word find returns npos and substr takes the rest. An
        // ID above 0xff does not fit the byte and fails the whole event.
        const std::string_view word = text.substr(0, text.find(' ', 1));
        std::uint8_t id = 0;
        if (!word.starts_with(" 0x") || !parse_integer(word.substr(3), id, 16))
            return std::nullopt;
        e.ids.push_back(id);
        text.remove_prefix(word.size());
    }
    return e;
}

// What follows the interface is not read: the replay has always passed over it.
template <typename Event> std::optional<trace_event> parse_named(std::string_view text)
{
    std::optional<traced_interface> named = take_interface(text);
    if (!named)
        return std::nullopt;
    return Event{std::move(*named)};
}

// "PATH (...): REASON".
std::optional<std::pair<traced_interface, std::string>> take_reason(std::string_view text)
{
    std::optional<traced_interface> named = take_interface(text);
    if (!named || !take_prefix(text, ": "))
        return std::nullopt;
    // The reason is whatever remains, colons included, and may be empty.
    return std::pair{std::move(*named), std::string(text)};
}

std::optional<trace_event> parse_refused(std::string_view text, bool permission)
{
    auto read = take_reason(text);
    if (!read)
        return std::nullopt;
    return open_refused_event{std::move(read->first), permission, std::move(read->second)};
}

template <typename Event> std::optional<trace_event> parse_with_reason(std::string_view text)
{
    auto read = take_reason(text);
    if (!read)
        return std::nullopt;
    return Event{std::move(read->first), std::move(read->second)};
}

std::optional<trace_event> parse_next_report(std::string_view text)
{
    next_report_event e;
    const std::size_t space = text.find(' ');
    constexpr std::string_view interface = " interface ";
    constexpr std::string_view after = ": next report after ";
    const std::size_t colon = text.find(after);
    // For "3 interface 0: next report after 5 polls" the space is at 1 and the colon at 13, which
    // leaves "3", "0" and "5" as the numbers. The order of the tests matters: the lengths taken
    // from `colon` hold only once both positions are found and " interface " is seen to stand at
    // `space`.
    if (space == std::string_view::npos || colon == std::string_view::npos || colon < space ||
        !parse_integer(text.substr(0, space), e.usb_device) || !text.substr(space).starts_with(interface) ||
        !parse_integer(text.substr(space + interface.size(), colon - space - interface.size()), e.interface) ||
        !text.ends_with(polls_suffix) ||
        !parse_integer(text.substr(colon + after.size(), text.size() - colon - after.size() - polls_suffix.size()),
                       e.polls))
        return std::nullopt;
    return e;
}

std::optional<trace_event> parse_stopped(std::string_view text)
{
    stopped_event e;
    if (text.empty())
        return e;
    std::uint64_t polls = 0;
    // take_prefix has already cut " after " off when the last parse runs, so only the count and "
    // polls" are left to measure.
    if (!take_prefix(text, " after ") || !text.ends_with(polls_suffix) ||
        !parse_integer(text.substr(0, text.size() - polls_suffix.size()), polls))
        return std::nullopt;
    e.polls = polls;
    return e;
}

std::optional<trace_event> parse_exit_status(std::string_view text)
{
    exit_status_event e;
    if (!parse_integer(text, e.status))
        return std::nullopt;
    return e;
}

// Refuses a zero and leading zeros, so "0" and "02" are no counts. parse_integer comes first
// because it turns an empty text away before text[0] is read.
bool read_count(std::string_view text, std::size_t& out)
{
    return parse_integer(text, out) && text[0] != '0';
}

} // namespace

traced_interface traced_interface_of(const hid_interface_info& info)
{
    return {escape_controls(info.path), info.interface_number, escape_controls(info.location)};
}

std::string format_event(const trace_event& event)
{
    // Overload resolution picks the writer, so a new alternative of trace_event needs its own
    // format overload above, and an entry in parse_event's table to be read back.
    return std::visit([](const auto& e) { return format(e); }, event);
}

event_reading parse_event(std::string_view text)
{
    using parser = std::optional<trace_event> (*)(std::string_view);
    struct kind_form {
        event_kind kind;
        std::string_view prefix;
        parser parse;
    };
    // In the order they are tried: a permission's refusal before the others.
    static constexpr kind_form forms[] = {
        {event_kind::enumerated, enumerated_prefix, parse_enumerated},
        {event_kind::opened, opened_prefix, parse_opened},
        {event_kind::output_reports, output_reports_prefix, parse_output_reports},
        {event_kind::closed, closed_prefix, parse_named<closed_event>},
        {event_kind::disconnected, disconnected_prefix, parse_named<disconnected_event>},
        {event_kind::open_refused, permission_refused_prefix,
         [](std::string_view t) { return parse_refused(t, true); }},
        {event_kind::open_refused, open_refused_prefix, [](std::string_view t) { return parse_refused(t, false); }},
        {event_kind::open_failed, open_failed_prefix, parse_with_reason<open_failed_event>},
        {event_kind::write_refused, write_refused_prefix, parse_with_reason<write_refused_event>},
        {event_kind::next_report, next_report_prefix, parse_next_report},
        {event_kind::stopped, stopped_prefix, parse_stopped},
        {event_kind::exit_status, exit_status_prefix, parse_exit_status},
    };
    // The first prefix that matches decides the kind, even if its parser then returns nothing: the
    // caller can tell a malformed event of a known kind from a text of no kind. No prefix in the
    // table begins with another one; a new one that did would have to stand before the shorter.
    for (const kind_form& form : forms)
        if (take_prefix(text, form.prefix))
            return {form.kind, form.parse(text)};
    return {};
}

std::string format_event_piece(std::size_t number, std::size_t count, std::string_view text)
{
    std::string piece = "[";
    piece += std::to_string(number);
    piece += '/';
    piece += std::to_string(count);
    piece += "] ";
    piece += text;
    return piece;
}

std::optional<event_piece> read_event_piece(std::string_view comment)
{
    if (!comment.starts_with('['))
        return std::nullopt;
    const std::size_t slash = comment.find('/');
    const std::size_t close = comment.find("] ");
    event_piece piece;
    // In "[2/3] abc" the slash is at 2 and the close at 4, which gives piece 2 of 3. Each count
    // must be plain digits from 1 up and the number no greater than the count, so other text in
    // brackets is not taken for a piece.
    if (slash == std::string_view::npos || close == std::string_view::npos || slash > close ||
        !read_count(comment.substr(1, slash - 1), piece.number) ||
        !read_count(comment.substr(slash + 1, close - slash - 1), piece.count) || piece.number > piece.count)
        return std::nullopt;
    // A view into `comment`, not a copy: it holds only as long as the caller's text does.
    piece.text = comment.substr(close + 2);
    return piece;
}

} // namespace zt461k
