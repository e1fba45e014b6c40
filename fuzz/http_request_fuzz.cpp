// libFuzzer target for the LAN server's request path: bytes in, answer out, through
// LanHttpServer::answer (the server's own connection code, limits and handler, without a socket).
//
// The input is cut into reads where the fuzzer says: its first byte's low 3 bits give the number
// of cuts n, the next n bytes the gaps between them (1 to 256 bytes), and the rest is what the
// peer sends. How TCP splits a request must not change the answer: the answer to the cut reads
// is byte for byte the answer to the same bytes in one read, with one allowance: a head that the
// peer never finishes (its input ends inside it) may be refused with a closing 4xx or 5xx as soon as
// the parser sees a bad byte in it, or closed without a word once the input ends, depending on
// how much of it the parser had at once (and a head both too large and malformed may be refused
// for either fault, whichever the parser meets first); and a stream, which the server ends once it sees that the
// peer stopped sending, may carry more or fewer chunks depending on when that end is seen. Every
// answer is empty (closed without a word) or starts with a status line.
//
// The handler answers from the request, so that what the server read is in the answer: method,
// target and header fields in its body, then the request body (up to 512 bytes; more is 413).
// "/skip" answers without reading the body, "/stream" answers with a stream of two chunks.
#include <QCoreApplication>
#include <QEvent>

#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "qt_application.h"
#include "services/lan_sync/lan_http_server.h"
#include "support/run_task.h"
#include "util/errors.h"

namespace {

using quorvane::LanHttpExchange;
using quorvane::fuzz::fail;

QCoro::Task<void> handle(std::shared_ptr<LanHttpExchange> exchange) {
    const quorvane::LanHttpRequest& request = exchange->request();
    QByteArray echo = request.method + ' ' + request.path + '?' + request.query + '\n';
    for (const auto& [name, value] : request.headers) echo += name + ": " + value + '\n';
    if (request.path == "/skip") {
        co_await exchange->respond(200, "text/plain", echo);
        co_return;
    }
    if (request.path == "/stream") {
        co_await exchange->openStream(200, {{"Content-Type", "text/plain"}}, echo);
        co_await exchange->sendChunk("second");
        exchange->close();
        co_return;
    }
    int status = 200;
    try {
        echo += co_await exchange->readBody(512, "Too large");
    } catch (const quorvane::HttpError& e) {
        status = 413;
        echo = e.what();
    } catch (const quorvane::FormatError& e) {
        status = 400;
        echo = e.what();
    }
    co_await exchange->respond(status, "text/plain", echo);
}

QByteArray answer(const QList<QByteArray>& reads) {
    quorvane::LanHttpLimits limits;
    limits.maxHeaderBytes = 1024;
    limits.headerTimeoutMs = limits.idleTimeoutMs = limits.writeTimeoutMs = 5000;
    QByteArray written;
    {
        quorvane::LanHttpServer server(limits, handle);
        written = quorvane::testing::runTask(server.answer(reads));
    }
    // What was let go with deleteLater goes now, so that every input starts clean.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return written;
}

// Whether `longer` is `shorter` and then one closing 4xx or 5xx reply: the early refusal of an
// unfinished head.
bool onlyAnEarlyRefusal(const QByteArray& longer, const QByteArray& shorter) {
    if (!longer.startsWith(shorter)) return false;
    const QByteArray tail = longer.mid(shorter.size());
    return (tail.startsWith("HTTP/1.1 4") || tail.startsWith("HTTP/1.1 5")) && tail.count("HTTP/1.1 ") == 1 && tail.contains("\r\nconnection: close\r\n");
}

// Whether both answers are the same replies and then one closing 4xx or 5xx reply each, with
// different statuses: two refusals of one bad head, for different faults.
bool twoRefusalsOfOneHead(const QByteArray& a, const QByteArray& b) {
    const qsizetype lastA = a.lastIndexOf("HTTP/1.1 "), lastB = b.lastIndexOf("HTTP/1.1 ");
    if (lastA < 0 || lastA != lastB || a.left(lastA) != b.left(lastB)) return false;
    return onlyAnEarlyRefusal(a, a.left(lastA)) && onlyAnEarlyRefusal(b, b.left(lastB));
}

// Whether `longer` is `shorter` and then only more of the stream `shorter` ends with: the peer's end
// of input, seen earlier or later, ended that stream sooner or later.
bool onlyAStreamEndedSooner(const QByteArray& longer, const QByteArray& shorter) {
    if (!longer.startsWith(shorter)) return false;
    const qsizetype lastReply = shorter.lastIndexOf("HTTP/1.1 ");
    if (lastReply < 0) return false;
    const qsizetype headEnd = shorter.indexOf("\r\n\r\n", lastReply);
    return headEnd >= 0 && shorter.mid(lastReply, headEnd - lastReply).contains("\r\ntransfer-encoding: chunked") &&
           !longer.mid(shorter.size()).contains("HTTP/1.1 ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t cuts = data[0] & 7;
    if (size < 1 + cuts) return 0;
    const QByteArray sent(reinterpret_cast<const char*>(data + 1 + cuts), static_cast<qsizetype>(size - 1 - cuts));

    QList<QByteArray> reads;
    qsizetype at = 0;
    for (size_t i = 0; i < cuts && at < sent.size(); ++i) {
        const qsizetype gap = std::min<qsizetype>(data[1 + i] + 1, sent.size() - at);
        reads.push_back(sent.mid(at, gap));
        at += gap;
    }
    if (at < sent.size()) reads.push_back(sent.mid(at));

    const QByteArray cut = answer(reads);
    if (!cut.isEmpty() && !cut.startsWith("HTTP/1.1 ")) fail("an answer without a status line: " + cut.toStdString());
    if (reads.size() > 1) {
        const QByteArray whole = answer({sent});
        if (whole != cut && !onlyAnEarlyRefusal(whole, cut) && !onlyAnEarlyRefusal(cut, whole) &&
            !onlyAStreamEndedSooner(whole, cut) && !onlyAStreamEndedSooner(cut, whole) && !twoRefusalsOfOneHead(whole, cut))
            fail("the reads' cuts changed the answer:\n--- in one read\n" + whole.toStdString() + "\n--- cut\n" +
                 cut.toStdString());
    }
    return 0;
}
