// The local document stand-in that scripts/run starts, spoken to by the application's own
// document client: what the sign-up writes and the menu reads must round-trip through it.
#include "app_context.h"
#include "cloud/firestore.h"
#include "support/fake_cloud.h"
#include "tools/document_store.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace quorvane::testing {
namespace {

// Drives the coroutine to completion on the calling thread and returns its value, so each request
// below finishes before the next one is sent.
template <class T>
T run(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

TEST(DocumentStandIn, MergedWritesWithServerTimesReadBack) {
    FakeCloud cloud;
    DocumentStore store;
    // Every request the document client sends to the fake cloud is answered by the in-memory
    // store, so writes and reads meet in one place.
    cloud.server().setHandler([&store](const RecordedRequest& r) { return store.handle(r); });
    FirestoreDocuments documents(cloud.firestore());

    // Nothing has been written yet, so the first read must come back empty.
    EXPECT_FALSE(run(documents.getDocument("users/u1/profile/details")).has_value());

    nestra::Value::Map profile;
    profile.set("uid", nestra::Value("u1"));
    profile.set("name", nestra::Value("Asha"));
    profile.set("state", nestra::Value("Goa"));
    // A merged write (true) that names createdAt and updatedAt as server-time fields; the later
    // merge names none, yet createdAt must still read back as a date-time.
    run(documents.setDocument("users/u1/profile/details", profile, true, {"createdAt", "updatedAt"}));
    nestra::Value::Map rename;
    rename.set("name", nestra::Value("Asha Rao"));
    run(documents.setDocument("users/u1/profile/details", rename, true, {}));

    const auto read = run(documents.getDocument("users/u1/profile/details"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->get("name").asString(), "Asha Rao");
    EXPECT_EQ(read->get("state").asString(), "Goa");  // kept by the merge
    EXPECT_TRUE(read->get("createdAt").isDateTime());

    nestra::Value::Map admin;
    admin.set("isAdmin", nestra::Value(true));
    // Written without merge (false), so the stored document is exactly this map.
    run(documents.setDocument("admin_users/u1", admin, false, {}));
    const auto flag = run(documents.getDocument("admin_users/u1"));
    ASSERT_TRUE(flag.has_value());
    EXPECT_TRUE(flag->get("isAdmin").isBool() && flag->get("isAdmin").asBool());
}

}  // namespace
}  // namespace quorvane::testing
