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
    for (int64_t micros : {int64_t{0}, int64_t{-1}, int64_t{1741145820123456}, int64_t{253402300799999999}}) {
        EXPECT_EQ(parseRfc3339(formatRfc3339(micros)), micros) << formatRfc3339(micros);
    }
    EXPECT_EQ(formatRfc3339(1741145820123456), "2025-03-05T03:37:00.123456Z");
}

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
        EXPECT_EQ(fromFirestoreValue(toFirestoreValue(value)), value) << value.toString();
    }
    // Typed lists come back as general lists with the same elements.
    EXPECT_EQ(fromFirestoreValue(toFirestoreValue(Value(Value::IntList{1, 2}))), Value(Value::List{Value(1), Value(2)}));
    EXPECT_EQ(fromFirestoreValue(toFirestoreValue(Value(Value::StringList{"a"}))), Value(Value::List{Value("a")}));
    // A UTC date-time is the same instant, read back as local.
    EXPECT_EQ(fromFirestoreValue(toFirestoreValue(Value(nestra::DateTime{5, true, false}))).asDateTime().micros, 5);
}

TEST(FirestoreValue, OtherServiceKindsAndMalformedValues) {
    EXPECT_EQ(fromFirestoreValue(Json::parse(R"({"referenceValue": "projects/p/databases/(default)/documents/a/b"})")),
              Value("projects/p/databases/(default)/documents/a/b"));
    EXPECT_EQ(fromFirestoreValue(Json::parse(R"({"geoPointValue": {"latitude": 18.5, "longitude": 73.8}})")),
              Value(Value::Map{{Value("latitude"), Value(18.5)}, {Value("longitude"), Value(73.8)}}));
    EXPECT_EQ(fromFirestoreValue(Json::parse(R"({"integerValue": 7})")), Value(7));
    for (const char* bad : {R"({"booleanValue": "true"})", R"({"integerValue": "99999999999999999999"})",
                            R"({"bytesValue": "***"})", R"({"stringValue": 5})", R"({"mapValue": {"fields": []}})",
                            R"({"weirdValue": 1})", R"({"stringValue": "a", "integerValue": "1"})", R"("plain")"}) {
        EXPECT_THROW(fromFirestoreValue(Json::parse(bad)), FormatError) << bad;
    }
}

TEST(JsonReplies, DepthAndSyntaxAreChecked) {
    EXPECT_NO_THROW(parseJson(QByteArray(kMaxJsonDepth, '[') + QByteArray(kMaxJsonDepth, ']'), "A reply"));
    EXPECT_THROW(parseJson(QByteArray(kMaxJsonDepth + 1, '[') + QByteArray(kMaxJsonDepth + 1, ']'), "A reply"),
                 FormatError);
    try {
        parseJson("{\"a\": tru}", "The reply");
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("The reply could not be read: it is not valid JSON", 0), 0u) << e.what();
    }
}

TEST(Messaging, TheDesktopHasNoPushChannel) {
    Messaging messaging;
    EXPECT_EQ(run(messaging.requestPermission()), AuthorizationStatus::Authorized);
    EXPECT_EQ(toString(AuthorizationStatus::Authorized), "authorized");
    const MessagingError token = failure<MessagingError>(messaging.getToken());
    EXPECT_EQ(token.code(), "unsupported-platform");
    EXPECT_FALSE(token.message().isEmpty());
    EXPECT_EQ(failure<MessagingError>(messaging.getInitialMessage()).code(), "unsupported-platform");

    bool called = false;
    messaging.onBackgroundMessage([&called](RemoteMessage) -> QCoro::Task<void> {
        called = true;
        co_return;
    });
    ASSERT_TRUE(messaging.backgroundHandler());
    EXPECT_FALSE(called);  // kept, never run: no message arrives
}

}  // namespace
}  // namespace quorvane::cloud
