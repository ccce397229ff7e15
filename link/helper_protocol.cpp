/*
 * Turns each message into bytes and back, keeping no state between calls. Every encode goes
 * through message(), which puts the tag first; the two decoders read that tag, rebuild the
 * matching type and hand it to whole() for the final verdict. Nothing but the code of each write
 * and read pair describes a message's layout, so the order and width of the values must be changed
 * on both sides together. A bad value does not stop a read: it sets `broken`, and the message is
 * turned down once, at the end.
 */
#include "link/helper_protocol.h"

#include <chrono>
#include <limits>

#include "link/helper_wire.h"

namespace download_helper {

namespace {

// These numbers are what travels. They count up from 1, so Arrived is 4; a tag put in the middle
// would renumber those after it, and two ends built apart would then misread each other. New tags
// belong at the end.
enum class Tag : std::uint8_t {
    Ready = 1,
    Request,
    Begun,
    Arrived,
    WriteFailed,
    WriteAnswer,
    Result,
    Alive,
};

// A message: its tag, then the values `write` writes.
template <typename Write>
std::string message(Tag tag, Write&& write)
{
    WireWriter writer;
    writer.u8(static_cast<std::uint8_t>(tag));
    write(writer);
    return writer.bytes();
}

void writeFlag(WireWriter& writer, bool flag)
{
    writer.u8(flag ? 1 : 0);
}

// A flag is 0 or 1; anything else breaks the reader.
bool readFlag(WireReader& reader, bool& broken)
{
    // `broken` is only ever raised, never cleared, so one bad value early on still counts at the
    // end. A byte of 2 raises it and returns false, and the caller simply reads on.
    const std::uint8_t value = reader.u8();
    broken = broken || value > 1;
    return value == 1;
}

int readInt(WireReader& reader, bool& broken)
{
    // An int travels as 64 bits and is checked before it is narrowed: 2147483648 would not fit, so
    // it raises `broken`, and whole() then drops the message along with the narrowed value.
    const std::int64_t value = reader.i64();
    broken = broken || value < std::numeric_limits<int>::min() ||
             value > std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

// An enumeration's value, held to its range [0, last].
template <typename Enum>
Enum readEnum(WireReader& reader, Enum last, bool& broken)
{
    // The check relies on enumerators that run from 0 to `last` without gaps. An enumerator added
    // after `last` is refused here until the call that names `last` is changed too.
    const std::uint32_t value = reader.u32();
    broken = broken || value > static_cast<std::uint32_t>(last);
    return static_cast<Enum>(value);
}

template <typename Enum>
void writeEnum(WireWriter& writer, Enum value)
{
    writer.u32(static_cast<std::uint32_t>(value));
}

// The request's values, in one place each way: a setting added to download::Request is written
// and read here and nowhere else.
void writeRequest(WireWriter& writer, const download::Request& request)
{
    const download::Settings& settings = request.settings;
    writer.text(request.url);
    writer.text(request.host);
    writer.text(request.port);
    // Only the count travels, without its unit; readRequest takes it as seconds.
    writer.i64(settings.timeouts.connect.count());
    writer.i64(settings.timeouts.stalled.count());
    writer.u64(settings.pageSizeLimit);
    writer.text(settings.certificateAuthorities);
    writer.text(settings.connectTo);
    // The count goes before the routes because the reader has no other sign of where they end and
    // noProxy begins.
    writer.u32(static_cast<std::uint32_t>(request.proxy.routes.size()));
    for (const std::string& route : request.proxy.routes)
        writer.text(route);
    writer.text(request.proxy.noProxy);
    // The number is written even without a limit, as 0, so the layout stays the same. The flag is
    // what tells no limit (0, 0) from a limit of zero bytes (1, 0).
    writeFlag(writer, request.fileSizeLimit.has_value());
    writer.u64(request.fileSizeLimit.value_or(0));
}

download::Request readRequest(WireReader& reader, bool& broken)
{
    download::Request request;
    download::Settings& settings = request.settings;
    request.url = reader.text();
    request.host = reader.text();
    request.port = reader.text();
    settings.timeouts.connect = std::chrono::seconds(reader.i64());
    settings.timeouts.stalled = std::chrono::seconds(reader.i64());
    settings.pageSizeLimit = reader.u64();
    settings.certificateAuthorities = reader.text();
    settings.connectTo = reader.text();
    // Each route takes at least its length's bytes: a count past what is left is a broken message.
    for (std::uint32_t routes = reader.u32(); routes > 0 && reader.ok(); --routes)
        request.proxy.routes.push_back(reader.text());
    request.proxy.noProxy = reader.text();
    const bool limited = readFlag(reader, broken);
    // Read whether or not there is a limit: left unread, its bytes would make whole() refuse every
    // request without one.
    const std::uint64_t limit = reader.u64();
    if (limited)
        request.fileSizeLimit = limit;
    return request;
}

void writeConfinement(WireWriter& writer, const Ready& ready)
{
    // The byte written first, 0 for layers applied and 1 for a failure, tells readConfinement
    // which set of values follows.
    if (const auto* applied = std::get_if<helper::Confinement>(&ready.confinement)) {
        writer.u8(0);
        writer.i64(applied->landlockAbi);
        writeFlag(writer, applied->seccomp);
        writer.i64(applied->seccompRefusal);
        return;
    }
    const auto& failure = std::get<helper::ConfinementFailure>(ready.confinement);
    writer.u8(1);
    writeEnum(writer, failure.kind);
    writer.text(failure.step);
    writer.text(failure.path);
    writer.i64(failure.number);
}

Ready readConfinement(WireReader& reader, bool& broken)
{
    const std::uint8_t which = reader.u8();
    if (which == 0) {
        helper::Confinement applied;
        applied.landlockAbi = readInt(reader, broken);
        applied.seccomp = readFlag(reader, broken);
        applied.seccompRefusal = readInt(reader, broken);
        return {applied};
    }
    // Any byte but 0 is read as a failure: a 7 raises `broken`, and what is read after it is
    // thrown away by whole().
    broken = broken || which != 1;
    helper::ConfinementFailure failure;
    failure.kind = readEnum(reader, helper::ConfinementFailure::Kind::SystemFileUnreadable, broken);
    failure.step = reader.text();
    failure.path = reader.text();
    failure.number = readInt(reader, broken);
    return {failure};
}

void writeResult(WireWriter& writer, const download::Result& result)
{
    struct Writer {
        WireWriter& out;
        void operator()(const download::PageStored& stored) const
        {
            out.u8(0);
            out.i64(stored.status);
        }
        void operator()(const download::DownloadFailure& failed) const
        {
            out.u8(1);
            writeEnum(out, failed.kind);
            out.text(failed.reason);
            out.i64(failed.status);
        }
        void operator()(const download::PageFileFailure& failed) const
        {
            out.u8(2);
            writeEnum(out, failed.step);
            out.i64(failed.error.number);
            out.i64(failed.status);
        }
    };
    // std::visit compiles only if Writer accepts every alternative of the outcome, so a new one
    // cannot be forgotten here. readResult has no such guard and needs its own branch for the new
    // leading byte.
    std::visit(Writer{writer}, result.outcome());
}

download::Result readResult(WireReader& reader, bool& broken)
{
    const std::uint8_t which = reader.u8();
    if (which == 0)
        return download::Result::stored(reader.i64());
    if (which == 1) {
        const download::FailureKind kind = readEnum(reader, download::FailureKind::Other, broken);
        // Read into a local before the call below, since C++ leaves the order of a call's
        // arguments open: with both reads in the argument list, the status could be taken before
        // the text.
        std::string reason = reader.text();
        return download::Result::failed(kind, reason, reader.i64());
    }
    broken = broken || which != 2;
    const download::FileStep step = readEnum(reader, download::FileStep::Store, broken);
    failures::FileError error;
    error.number = readInt(reader, broken);
    return download::Result::fileFailed(step, std::move(error), reader.i64());
}

// `value` when the reader took the whole message and nothing broke; otherwise nothing.
template <typename Decoded, typename Value>
std::optional<Decoded> whole(const WireReader& reader, bool broken, Value&& value)
{
    // `broken` arrives as a copy, so callers finish decoding into a local first; decoding inside
    // the argument list could copy the flag before it was raised. The two tests cover different
    // faults: `broken` a value out of range, finished() a message of the wrong length, such as an
    // Arrived with a byte too many.
    if (broken || !reader.finished())
        return std::nullopt;
    return Decoded(std::forward<Value>(value));
}

}  // namespace

std::string encode(const Ready& ready)
{
    return message(Tag::Ready, [&](WireWriter& writer) { writeConfinement(writer, ready); });
}

std::string encode(const download::Request& request)
{
    return message(Tag::Request, [&](WireWriter& writer) { writeRequest(writer, request); });
}

std::string encode(const Begun& begun)
{
    return message(Tag::Begun,
                   [&](WireWriter& writer) { writer.optionalText(begun.finalAddress); });
}

std::string encode(const Arrived& arrived)
{
    return message(Tag::Arrived, [&](WireWriter& writer) { writer.u64(arrived.end); });
}

std::string encode(const Alive&)
{
    // The tag is the whole message.
    return message(Tag::Alive, [](WireWriter&) {});
}

std::string encode(const WriteFailed& failed)
{
    return message(Tag::WriteFailed, [&](WireWriter& writer) { writer.i64(failed.errorNumber); });
}

std::string encode(const WriteAnswer& answer)
{
    return message(Tag::WriteAnswer, [&](WireWriter& writer) {
        writeFlag(writer, answer.failure.has_value());
        // As with the request's limit, the number is always there: "try again" goes as 0, 0 and an
        // errno of 28 as 1, 28.
        writer.i64(answer.failure.value_or(0));
    });
}

std::string encode(const download::Result& result)
{
    return message(Tag::Result, [&](WireWriter& writer) { writeResult(writer, result); });
}

std::optional<FromHelper> decodeFromHelper(std::string_view message)
{
    WireReader reader(message);
    bool broken = false;
    // Tag has a fixed underlying type, so casting any byte to it is well defined; a byte that
    // names no tag, such as 200, matches no case and ends at the nullopt below.
    switch (static_cast<Tag>(reader.u8())) {
    case Tag::Ready: {
        Ready ready = readConfinement(reader, broken);
        return whole<FromHelper>(reader, broken, std::move(ready));
    }
    case Tag::Begun: {
        Begun begun{reader.optionalText()};
        return whole<FromHelper>(reader, broken, std::move(begun));
    }
    case Tag::Arrived: {
        const Arrived arrived{reader.u64()};
        return whole<FromHelper>(reader, broken, arrived);
    }
    case Tag::Alive: return whole<FromHelper>(reader, broken, Alive{});
    case Tag::WriteFailed: {
        const WriteFailed failed{readInt(reader, broken)};
        return whole<FromHelper>(reader, broken, failed);
    }
    case Tag::Result: {
        download::Result result = readResult(reader, broken);
        return whole<FromHelper>(reader, broken, std::move(result));
    }
    // Real tags, but ones that travel the other way, so they are refused here. Listing them
    // instead of using a default lets a compiler warn when a new tag is not handled.
    case Tag::Request:
    case Tag::WriteAnswer: break;
    }
    return std::nullopt;
}

std::optional<FromProgram> decodeFromProgram(std::string_view message)
{
    WireReader reader(message);
    bool broken = false;
    switch (static_cast<Tag>(reader.u8())) {
    case Tag::Request: {
        download::Request request = readRequest(reader, broken);
        return whole<FromProgram>(reader, broken, std::move(request));
    }
    case Tag::WriteAnswer: {
        WriteAnswer answer;
        const bool failed = readFlag(reader, broken);
        // Taken even when the flag says there is no failure, so that the message is read to its
        // end; only a raised flag puts it into the answer.
        const int number = readInt(reader, broken);
        if (failed)
            answer.failure = number;
        return whole<FromProgram>(reader, broken, answer);
    }
    case Tag::Ready:
    case Tag::Begun:
    case Tag::Arrived:
    case Tag::Alive:
    case Tag::WriteFailed:
    case Tag::Result: break;
    }
    return std::nullopt;
}

}  // namespace download_helper
