// The stock ledger screen: every event of the company newest first, rebuilt on a new event, and
// each kind of event shown as its card says.
#include "products_fixture.h"

#include "screens/stock_ledger_model.h"
#include "screens/stock_ledger_screen.h"
#include "services/stock/stock_ledger_state.h"
#include "ui/app_bar.h"
#include "util/date_time.h"

#include <QLabel>
#include <QListView>

namespace quorvane::testing {
namespace {

using nestra::Value;
using screens::StockLedgerModel;
using screens::StockLedgerScreen;

// Builds an event as a map Value from name and value pairs, so a case can go straight to ledgerRow
// without being stored first.
Value event(std::initializer_list<std::pair<const char*, Value>> fields) {
    Value::Map m;
    for (const auto& [k, v] : fields) m.set(k, v);
    return Value(std::move(m));
}

class StockLedgerTest : public ProductScreensTest {
protected:
    // Shows a screen for the fixture's company; the tests below expect that company to be "c1",
    // since events put under "c2" stay off the list.
    StockLedgerScreen* open() { return show(new StockLedgerScreen(*context, company)); }

    // Stamps each event with a user and a company before storing it under the given key, and waits
    // for the put so the screen reads it when opened.
    void putEvent(const std::string& key, Value::Map m, const char* companyId = "c1") {
        m.set("userUid", Value("u1"));
        m.set("companyId", Value(companyId));
        await(ledgerBox().put(nestra::StoreKey(key), Value(std::move(m))));
    }
    // Reads the product name of each row in row order, which is the order the screen shows.
    static std::vector<QString> names(StockLedgerScreen* s) {
        std::vector<QString> out;
        for (int r = 0; r < s->listModel()->rowCount(); ++r) out.push_back(s->listModel()->rowAt(r).productName);
        return out;
    }
};

TEST_F(StockLedgerTest, ListsTheCompanysEventsNewestFirstAndRebuildsOnANewOne) {
    // A null date leaves the "date" field out entirely, rather than storing an empty one.
    const auto dated = [](const char* name, const char* date) {
        Value::Map m;
        m.set("productName", Value(name));
        if (date) m.set("date", Value(date));
        m.set("change", Value(1.0));
        return m;
    };
    putEvent("a", dated("March", "2025-03-03T09:05:00.000"));
    putEvent("b", dated("January", "2025-01-10T10:00:00.000"));
    putEvent("c", dated("Undated", nullptr));
    putEvent("d", dated("Before 2000", "1999-12-31T23:00:00.000"));
    putEvent("e", dated("Garbled", "yesterday"));
    putEvent("f", dated("Other company", "2026-01-01T00:00:00.000"), "c2");
    // A plain string under another key sits in the same box and must be passed over, not listed.
    await(ledgerBox().put(nestra::StoreKey("deviceSyncId"), Value("device_1_abc")));  // not an event

    auto* s = open();
    EXPECT_EQ(s->appBar()->title(), "Stock Ledger");
    const std::vector<QString> before = names(s);
    // Five of the six events: "f" belongs to another company.
    ASSERT_EQ(before.size(), 5u);
    // Only the ends are pinned: "Undated" and "Garbled" fall between January 2025 and the 1999
    // event, and their order is not asserted.
    EXPECT_EQ((std::vector<QString>{before[0], before[1]}), (std::vector<QString>{"March", "January"}));
    EXPECT_EQ(before[4], "Before 2000") << "undated events count as 1 January 2000";

    // An adjustment made now lands on top without reopening the screen.
    const ProductModel p = putProduct("1", "Sugar", 5);
    // A live adjustment of 2 on a product stocked at 5; the screen must pick up the new event
    // itself, so the test polls until a sixth row appears.
    await(context->stock().adjustStock(p, "found", 2));
    ASSERT_TRUE(waitUntil([&] { return s->listModel()->rowCount() == 6; }));
    EXPECT_EQ(names(s).front(), "Sugar");
    // Changes are written with a sign and one decimal, so a change of 2 reads "+2.0".
    EXPECT_EQ(s->listModel()->rowAt(0).changeText, "+2.0");
}

// A card shows the date its event was ordered by: a text with its own zone and a date-time value
// in local time, an unreadable date as "-".
TEST_F(StockLedgerTest, CardsShowTheDateTheirOrderRead) {
    // Takes the date as a Value so that both a text and a date-time value can be stored.
    const auto dated = [](const char* name, Value date) {
        Value::Map m;
        m.set("productName", Value(name));
        m.set("date", std::move(date));
        return m;
    };
    // Parsed, then written back as UTC text with its zone; the card turns it back to local time,
    // showing 09:05 again.
    putEvent("a", dated("Zoned", Value(formatIsoUtc(*parseIsoDateTime("2025-03-03T09:05:00.000")))));
    // Seconds are dropped, not rounded: 18:30:59.900 shows as 18:30.
    putEvent("b", dated("Date-time", Value(nestra::DateTime{*parseIsoDateTime("2025-03-02T18:30:59.900")})));
    putEvent("c", dated("Garbled", Value("yesterday")));
    auto* s = open();
    ASSERT_EQ(names(s), (std::vector<QString>{"Zoned", "Date-time", "Garbled"}));
    const std::vector<QString> dates = {s->listModel()->rowAt(0).dateText, s->listModel()->rowAt(1).dateText,
                                        s->listModel()->rowAt(2).dateText};
    // Dates read day/month/year hour:minute after "Date: ", and an unreadable date reads "-".
    EXPECT_EQ(dates, (std::vector<QString>{"Date: 03/03/2025 09:05", "Date: 02/03/2025 18:30", "Date: -"}));
}

TEST_F(StockLedgerTest, ACompanyWithoutEventsSaysSo) {
    auto* s = open();
    // With no events, the empty page takes the list's place.
    EXPECT_TRUE(s->emptyPage()->isVisibleTo(s));
    EXPECT_FALSE(s->listView()->isVisibleTo(s));
    bool found = false;
    // Any label under the empty page may carry the text, so every one is checked.
    for (auto* l : s->emptyPage()->findChildren<QLabel*>()) found |= l->text() == "No Stock History Found";
    EXPECT_TRUE(found);
}

// Covers each figure that has a fallback: a missing name reads "Product", missing stock figures
// "0.0", a missing reason "-" while an empty reason stays empty. Only "manual_adjustment",
// "purchase" and "sale" get readable labels; other types show as stored. "increase" holds only for
// a positive change, so zero counts as not an increase. Integer figures show with one decimal, and
// figures stored as text count as 0.
TEST_F(StockLedgerTest, EachKindOfEventShowsAsItsCardSays) {
    const struct {
        const char* name;
        Value event;
        LedgerRow expected;
    } cases[] = {
        {"manual increase",
         event({{"productName", Value("Sugar")}, {"type", Value("manual_adjustment")}, {"reason", Value("Found")},
                {"oldStock", Value(10.0)}, {"change", Value(5.0)}, {"newStock", Value(15.0)},
                {"date", Value("2025-03-03T09:05:41.120")}}),
         {"Sugar", "Manual Adjustment", "+5.0", "Previous: 10.0", "New: 15.0", "Reason: Found",
          "Date: 03/03/2025 09:05", true}},
        {"invoice sale",
         event({{"productName", Value("Tea")}, {"type", Value("invoice_sale")},
                {"reason", Value("Final Invoice stock deduction")}, {"oldStock", Value(4.0)},
                {"change", Value(-2.5)}, {"newStock", Value(1.5)}, {"date", Value("2024-12-31T23:59:00.000")}}),
         {"Tea", "invoice_sale", "-2.5", "Previous: 4.0", "New: 1.5", "Reason: Final Invoice stock deduction",
          "Date: 31/12/2024 23:59", false}},
        {"cancellation",
         event({{"productName", Value("Tea")}, {"type", Value("invoice_cancel_return")},
                {"reason", Value("Final Invoice cancelled - stock returned")}, {"oldStock", Value(1.5)},
                {"change", Value(2.5)}, {"newStock", Value(4.0)}, {"date", Value("2025-01-01T00:00:00.000")}}),
         {"Tea", "invoice_cancel_return", "+2.5", "Previous: 1.5", "New: 4.0",
          "Reason: Final Invoice cancelled - stock returned", "Date: 01/01/2025 00:00", true}},
        {"from a paired device, integers as stored",
         event({{"productName", Value("Dal")}, {"type", Value("synced_stock_change")},
                {"reason", Value("Synced from paired device")}, {"oldStock", Value(int64_t{7})},
                {"change", Value(int64_t{-3})}, {"newStock", Value(int64_t{4})}, {"sourceOldStock", Value(20.0)},
                {"date", Value("2025-06-15T18:30:00.000")}}),
         {"Dal", "synced_stock_change", "-3.0", "Previous: 7.0", "New: 4.0", "Reason: Synced from paired device",
          "Date: 15/06/2025 18:30", false}},
        {"the two named kinds", event({{"type", Value("purchase")}, {"change", Value(1.0)}, {"reason", Value("")}}),
         {"Product", "Purchase", "+1.0", "Previous: 0.0", "New: 0.0", "Reason: ", "Date: -", true}},
        {"sale", event({{"type", Value("sale")}, {"change", Value(-1.0)}}),
         {"Product", "Sale", "-1.0", "Previous: 0.0", "New: 0.0", "Reason: -", "Date: -", false}},
        {"nothing but a zero change", event({{"change", Value(0.0)}, {"date", Value("31/12/2024")}}),
         {"Product", "", "0.0", "Previous: 0.0", "New: 0.0", "Reason: -", "Date: -", false}},
        {"figures stored as text count 0", event({{"change", Value("5")}, {"oldStock", Value("2")}}),
         {"Product", "", "0.0", "Previous: 0.0", "New: 0.0", "Reason: -", "Date: -", false}},
    };
    // Each field is compared on its own, tagged with the case name, so a failure names both the
    // case and the field.
    for (const auto& c : cases) {
        const LedgerRow r = ledgerRow(c.event);
        EXPECT_EQ(r.productName, c.expected.productName) << c.name;
        EXPECT_EQ(r.typeLabel, c.expected.typeLabel) << c.name;
        EXPECT_EQ(r.changeText, c.expected.changeText) << c.name;
        EXPECT_EQ(r.previousText, c.expected.previousText) << c.name;
        EXPECT_EQ(r.newText, c.expected.newText) << c.name;
        EXPECT_EQ(r.reasonText, c.expected.reasonText) << c.name;
        EXPECT_EQ(r.dateText, c.expected.dateText) << c.name;
        EXPECT_EQ(r.increase, c.expected.increase) << c.name;
    }
}

TEST_F(StockLedgerTest, ADateWithAZoneShowsInLocalTime) {
    // The zoneless text is read into microseconds first, then written as UTC text with a zone.
    const int64_t micros = *parseIsoDateTime("2025-03-03T09:05:00.000");
    const Value utc(formatIsoUtc(micros));
    // The formatter alone, without the "Date: " prefix, must bring the UTC text back to the local
    // 09:05.
    EXPECT_EQ(formatLedgerDate(utc), "03/03/2025 09:05");
}

}  // namespace
}  // namespace quorvane::testing
