/*
 * Tests the cloud layer's pure helpers and the desktop messaging object. It covers RFC 3339 text
 * to and from microseconds, conversion between nestra Values and the typed JSON form Firestore
 * uses for values, and JSON reply parsing with a depth limit and error text free of the reply's
 * content. Most tests call free functions directly. Only the Messaging test holds state, and it
 * drives its coroutines to completion with run, or reads their error with failure.
 */
#include <gtest/gtest.h>

#include "cloud/firestore_value.h"
#include "cloud/json_support.h"
#include "cloud/messaging.h"
#include "cloud_test_support.h"
#include "util/errors.h"

namespace quorvane::cloud {
namespace {

using nestra::Value;
using test::failure;
using test::run;

// Each expected value is microseconds since the epoch in UTC, so 03:37Z, 09:07+05:30 and 22:07 the
// day before at -05:30 all give the same instant. Nine fraction digits keep only the first six, so
// .123456789 gives 123456, while ten digits are refused. A missing zone, a space for T, month 13,
// an empty fraction, trailing text and an empty string all give nullopt.
TEST(Rfc3339, ParsesZonesFractionsAndRefusesTheRest) {
    const struct {
        const char* text;
        std::optional<int64_t> micros;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2025-03-05T03:37:00Z", 1741145820000000},
        {"2025-03-05T09:07:00+05:30", 1741145820000000},
        {"2025-03-04T22:07:00.5-05:30", 1741145820500000},
        {"2025-03-05T03:37:00.123456789Z", 1741145820123456},
        {"1969-12-31T23:59:59.999999Z", -1},
        {"2024-02-29T00:00:00Z", 1709164800000000},
        {"2025-03-05 03:37:00Z", std::nullopt},
        {"2025-03-05T03:37:00", std::nullopt},
        {"2025-13-05T03:37:00Z", std::nullopt},
        {"2025-03-05T03:37:00.Z", std::nullopt},
        {"2025-03-05T03:37:00.1234567890Z", std::nullopt},
        {"2025-03-05T03:37:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseRfc3339(c.text), c.micros) << c.text;
    }
    // Parsing what formatRfc3339 writes must give back the same microseconds, including zero, the
    // instant one microsecond before the epoch and a large positive value.
    for (int64_t micros : {int64_t{0}, int64_t{-1}, int64_t{1741145820123456}, int64_t{253402300799999999}}) {
        EXPECT_EQ(parseRfc3339(formatRfc3339(micros)), micros) << formatRfc3339(micros);
    }
    // The formatted text carries exactly six fraction digits and a Z zone.
    EXPECT_EQ(formatRfc3339(1741145820123456), "2025-03-05T03:37:00.123456Z");
}

// One value of each kind: null, both booleans, zero and the smallest int64, a double and negative
// zero, non-ASCII and empty text, bytes including 0 and 255, nested lists, a map and a date-time.
// The smallest int64 is written as -max - 1 because the literal 9223372036854775808 does not fit a
// long long.
TEST(FirestoreValue, EveryKindSurvivesTheRoundTrip) {
    const std::vector<Value> values = {
        Value(),
        Value(true),
        Value(false),
        Value(0),
        Value(-9223372036854775807LL - 1),
        Value(1.5),
        Value(-0.0),
        Value("नमस्ते ₹"),
        Value(""),
        Value(Value::Bytes{0, 255, 10}),
        Value(Value::List{Value(1), Value("a"), Value(Value::List{})}),
        Value(Value::Map{{Value("z"), Value(1)}, {Value("a"), Value(Value::Map{})}}),
        Value(nestra::DateTime{1741145820123456, false, false}),
    };
    for (const Value& value : values) {
        // Each value must compare equal after going to the Firestore form and back; on failure the
        // value's toString names it.
        EXPECT_EQ(fromFirestoreValue(toFirestoreValue(value)), value) << value.toString();
    }
    // Typed lists come back as general lists with the same elements.
    EXPECT_EQ(fromFirestoreValue(toFirestoreValue(Value(Value::IntList{1, 2}))), Value(Value::List{Value(1), Value(2)}));
    EXPECT_EQ(fromFirestoreValue(toFirestoreValue(Value(Value::StringList{"a"}))), Value(Value::List{Value("a")}));
    // A UTC date-time is the same instant, read back as local.
    EXPECT_EQ(fromFirestoreValue(toFirestoreValue(Value(nestra::DateTime{5, true, false}))).asDateTime().micros, 5);
}

// Firestore kinds with no Value counterpart come back as plain data: a reference as its path text,
// and a geo point as a latitude/longitude map. An integerValue given as a JSON number is read as
// well.
TEST(FirestoreValue, OtherServiceKindsAndMalformedValues) {
    EXPECT_EQ(fromFirestoreValue(Json::parse(R"({"referenceValue": "projects/p/databases/(default)/documents/a/b"})")),
              Value("projects/p/databases/(default)/documents/a/b"));
    EXPECT_EQ(fromFirestoreValue(Json::parse(R"({"geoPointValue": {"latitude": 18.5, "longitude": 73.8}})")),
              Value(Value::Map{{Value("latitude"), Value(18.5)}, {Value("longitude"), Value(73.8)}}));
    EXPECT_EQ(fromFirestoreValue(Json::parse(R"({"integerValue": 7})")), Value(7));
    // Each input must throw FormatError: a kind with the wrong JSON type, an integer beyond int64,
    // bytes text that is not base64, fields given as an array, an unknown kind, two kinds in one
    // object, and a bare string instead of an object.
    for (const char* bad : {R"({"booleanValue": "true"})", R"({"integerValue": "99999999999999999999"})",
                            R"({"bytesValue": "***"})", R"({"stringValue": 5})", R"({"mapValue": {"fields": []}})",
                            R"({"weirdValue": 1})", R"({"stringValue": "a", "integerValue": "1"})", R"("plain")"}) {
        EXPECT_THROW(fromFirestoreValue(Json::parse(bad)), FormatError) << bad;
    }
}

TEST(JsonReplies, DepthAndSyntaxAreChecked) {
    // kMaxJsonDepth nested arrays are accepted, and one level more is refused with FormatError.
    EXPECT_NO_THROW(parseJson(QByteArray(kMaxJsonDepth, '[') + QByteArray(kMaxJsonDepth, ']'), "A reply"));
    EXPECT_THROW(parseJson(QByteArray(kMaxJsonDepth + 1, '[') + QByteArray(kMaxJsonDepth + 1, ']'), "A reply"),
                 FormatError);
    // The message names the fault, never the reply's text: a reply may repeat a secret.
    for (const char* reply : {"{\"a\": tru-secret}", "{\"a\": \"secret-token", "secret-token", "[1, secret]"}) {
        try {
            parseJson(reply, "The reply");
            ADD_FAILURE() << reply;
        } catch (const FormatError& e) {
            const std::string text = e.what();
            // rfind with position 0 only matches at the start, so the message must begin with the
            // caller's label followed by the fixed wording and the parse position.
            EXPECT_EQ(text.rfind("The reply could not be read: it is not valid JSON (parse error at line 1, column ", 0), 0u)
                << text;
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
            EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
        }
    }
}

// requestPermission reports Authorized, yet getToken and getInitialMessage both fail with the code
// unsupported-platform, and the token error carries a non-empty message.
TEST(Messaging, TheDesktopHasNoPushChannel) {
    Messaging messaging;
    EXPECT_EQ(run(messaging.requestPermission()), AuthorizationStatus::Authorized);
    EXPECT_EQ(toString(AuthorizationStatus::Authorized), "authorized");
    const MessagingError token = failure<MessagingError>(messaging.getToken());
    EXPECT_EQ(token.code(), "unsupported-platform");
    EXPECT_FALSE(token.message().isEmpty());
    EXPECT_EQ(failure<MessagingError>(messaging.getInitialMessage()).code(), "unsupported-platform");

    // The background handler is kept as given (no message arrives to run it on the desktop), and
    // registering none forgets it.
    std::optional<QString> handled;
    messaging.onBackgroundMessage([&handled](RemoteMessage message) -> QCoro::Task<void> {
        handled = message.messageId.value_or("none");
        co_return;
    });
    ASSERT_TRUE(messaging.backgroundHandler());
    RemoteMessage message;
    message.messageId = "m1";
    run(messaging.backgroundHandler()(message));
    EXPECT_EQ(handled, QString("m1"));
    // An empty function registered as the handler clears it, so backgroundHandler then tests
    // false.
    messaging.onBackgroundMessage({});
    EXPECT_FALSE(messaging.backgroundHandler());
}

}  // namespace
}  // namespace quorvane::cloud
