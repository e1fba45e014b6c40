// An inbox on a store in a temporary folder, its preferences file beside it, and a cloud app
// whose document service is an in-memory store on loopback (the one the local stand-in uses).
// The signed-in user is whatever `uid` holds; the log is captured.
#pragma once

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_app.h"
#include "cloud/firestore.h"
#include "cloud/messaging.h"
#include "models/notification_record.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "platform/preferences.h"
#include "services/notification_inbox.h"
#include "shell/tools/document_store.h"
#include "support/fake_cloud.h"
#include "support/future_task.h"
#include "support/run_task.h"
#include "util/log.h"

namespace quorvane::testing {

inline QJsonObject text(const QString& s) { return QJsonObject{{"stringValue", s}}; }
inline QJsonObject stamp(const QString& isoUtc) { return QJsonObject{{"timestampValue", isoUtc}}; }

class InboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        log::setSink([this](std::string_view line) { logged.emplace_back(line); });
        engine = std::make_unique<nestra::Nestra>(executor);
        engine->init(dir.path().toStdString());
        box = await(task(engine->openBox(notification::kBoxName)));
        preferences = std::make_unique<platform::Preferences>(dir.filePath("preferences.json"));
        cloud.server().setHandler([this](const RecordedRequest& r) { return documents.handle(r); });
        inbox = std::make_unique<NotificationInbox>(*engine, *preferences, cloud.firestore(), cloud.app().messaging(),
                                                    [this] { return uid; });
    }

    void TearDown() override {
        // Writes still under way finish (and resume the inbox's operations) before it goes.
        if (engine) await(task(engine->closeAll()));
        inbox.reset();
        log::setSink({});
    }

public:
    // A broadcast document; createdAt in UTC ("2025-03-05T03:37:00Z"), or none.
    void putBroadcast(const QString& id, const QString& status, std::optional<QString> createdAt,
                      const QString& title = "T", const QString& imageUrl = {}) {
        QJsonObject fields{{"status", text(status)}, {"title", text(title)}, {"body", text("B " + id)}};
        if (createdAt) fields.insert("createdAt", stamp(*createdAt));
        if (!imageUrl.isEmpty()) fields.insert("imageUrl", text(imageUrl));
        documents.put("broadcast_notifications/" + id, fields);
    }

    void add(const QString& title, nestra::Value::Map data = {}, std::optional<QString> messageId = std::nullopt) {
        await(inbox->addNotification(title, "body", std::move(data), std::move(messageId)));
    }

    // The broadcast ids of the stored admin broadcasts, sorted.
    std::vector<std::string> storedBroadcastIds() const {
        std::vector<std::string> ids;
        for (const auto& record : inbox->getNotifications())
            if (notification::isAdminBroadcast(nestra::Value(record)))
                ids.push_back(notification::broadcastIdOf(nestra::Value(record)));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    bool loggedLine(const std::string& line) const {
        return std::find(logged.begin(), logged.end(), line) != logged.end();
    }

    QTemporaryDir dir;
    nestra_ui::QtExecutor executor;
    std::unique_ptr<nestra::Nestra> engine;
    nestra::Box* box = nullptr;
    std::unique_ptr<platform::Preferences> preferences;
    FakeCloud cloud;
    DocumentStore documents;
    std::optional<QString> uid;
    std::unique_ptr<NotificationInbox> inbox;
    std::vector<std::string> logged;
};

}  // namespace quorvane::testing
