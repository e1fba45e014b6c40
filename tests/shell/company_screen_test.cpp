// The company screen: what reaches the stored company list on add, edit and delete, and what
// the user reads when a save cannot happen.
#include "shell_fixture.h"

#include "dashboard_screen.h"
#include "screens/company_list.h"
#include "screens/company_screen.h"
#include "ui/elided_label.h"
#include "ui/modal.h"
#include "ui/snack_bar.h"
#include "ui/widgets.h"
#include "util/clock.h"

#include <QBuffer>
#include <QComboBox>
#include <QLineEdit>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

namespace quorvane::testing {
namespace {

using screens::CompanyScreen;

// Fixture for the company screen tests. Each helper drives the screen the way a user would,
// through its widgets, and waits on what the user would see.
class CompanyScreenTest : public ShellTest {
protected:
    // The screen is made the navigator's only screen. The test fails softly if it never appears,
    // but the pointer is still returned so later checks can report what went wrong.
    CompanyScreen* open() {
        auto* s = new CompanyScreen(*context);
        nav->setInitialScreen(s);
        EXPECT_TRUE(shown(s));
        return s;
    }
    // The form opens asynchronously after the floating button is clicked. If the button is missing
    // or the form never opens, the ASSERTs return from this helper early, and the calling test
    // then fails.
    void startAdding(CompanyScreen* s) {
        auto* fab = s->findChild<QPushButton*>("addCompanyFab");
        ASSERT_NE(fab, nullptr);
        fab->click();
        ASSERT_TRUE(waitUntil([&] { return s->isFormOpen(); }));
    }
    // Every outcome of a save, success or refusal or error, records a snack bar. So true here only
    // means the save has finished, not that it succeeded. The count is taken before the click so
    // an older snack is not mistaken for this save's result.
    bool save(CompanyScreen* s) {
        const size_t before = ui::SnackBar::recorded().size();
        s->saveButton()->click();
        return waitUntil([&] { return ui::SnackBar::recorded().size() > before; });
    }
    // Clicks every button labelled with the given text on the topmost layer, which is the
    // confirmation dialog in these tests. It first waits for that layer to open.
    void answer(const QString& button) {
        ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
        for (auto* b : nav->layers().back()->findChildren<QPushButton*>())
            if (b->text() == button) b->click();
    }
    // Keeps the list order, so comparisons of the result also check where each company sits.
    static std::vector<std::string> names(const std::vector<CompanyModel>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.name);
        return out;
    }
    // Produces real PNG bytes, for a 4 by 3 red image, so picker tests feed the screen decodable
    // image data.
    static QByteArray png() {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
};

// The name is trimmed before storing. Comparing the whole model with one that has only id and name
// set proves that every other field stays at its default.
TEST_F(CompanyScreenTest, AddingWithOnlyANameStoresAnOtherwiseEmptyCompany) {
    signIn("u1");
    auto* s = open();
    startAdding(s);
    ASSERT_TRUE(s->isFormOpen());
    s->field(CompanyScreen::name)->setText("  Acme Traders ");
    ASSERT_TRUE(save(s));
    EXPECT_EQ(lastSnack(), "Company added successfully.");
    EXPECT_EQ(lastSnackKind(), ui::SnackKind::success);
    const auto stored = storedCompanies("u1");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Acme Traders");
    EXPECT_FALSE(stored[0].id.empty());
    // The id must be non-empty and made only of decimal digits.
    EXPECT_TRUE(std::all_of(stored[0].id.begin(), stored[0].id.end(), ::isdigit));
    CompanyModel expected;
    expected.id = stored[0].id;
    expected.name = "Acme Traders";
    EXPECT_EQ(stored[0], expected);
    // A successful add closes the form and clears what was typed, so the next add starts blank.
    EXPECT_TRUE(waitUntil([&] { return !s->isFormOpen(); }));
    EXPECT_EQ(s->field(CompanyScreen::name)->text(), "");
}

TEST_F(CompanyScreenTest, NewIdsAreTheClocksMicrosecondsAndNeverRepeatWhenItStands) {
    // The fake clock stands still at this many microseconds for the whole test. Both saves
    // therefore read the same time, and the second id must come out one higher than the first.
    clock::FakeClock fixed(1'700'000'000'000'000);
    signIn("u1");
    auto* s = open();
    for (const char* name : {"One", "Two"}) {
        startAdding(s);
        s->field(CompanyScreen::name)->setText(name);
        ASSERT_TRUE(save(s));
        EXPECT_EQ(lastSnack(), "Company added successfully.");
    }
    const auto stored = storedCompanies("u1");
    ASSERT_EQ(stored.size(), 2u);
    // The first id is the clock value itself; the second is that value plus 1, so ids stay unique
    // even when the time does not move.
    EXPECT_EQ(stored[0].id, "1700000000000000");
    EXPECT_EQ(stored[1].id, "1700000000000001");
}

// Editing replaces the company where it sits and keeps its id. The save button's text shows which
// mode the form is in.
TEST_F(CompanyScreenTest, EditingKeepsIdAndPlaceAndNewCompaniesGoLast) {
    signIn("u1");
    storeCompanies("u1", {company("1", "Alpha"), company("2", "Beta")});
    auto* s = open();
    s->editCompany(s->companies()[0]);
    EXPECT_EQ(s->saveButton()->text(), "UPDATE COMPANY");
    s->field(CompanyScreen::name)->setText("Alpha Two");
    // The surrounding spaces are trimmed from the GSTIN, as they are from the name.
    s->field(CompanyScreen::gstin)->setText(" 27ABCDE1234F1Z5 ");
    ASSERT_TRUE(save(s));
    EXPECT_EQ(lastSnack(), "Company updated successfully.");
    auto stored = storedCompanies("u1");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, "1");
    EXPECT_EQ(stored[0].name, "Alpha Two");
    EXPECT_EQ(stored[0].gstin, "27ABCDE1234F1Z5");

    // Starting an add after an edit must leave edit mode, or the next save would overwrite Alpha
    // Two instead of appending.
    startAdding(s);
    EXPECT_EQ(s->saveButton()->text(), "SAVE COMPANY");
    s->field(CompanyScreen::name)->setText("Gamma");
    ASSERT_TRUE(save(s));
    // The new company goes after every existing one.
    EXPECT_EQ(names(storedCompanies("u1")), (std::vector<std::string>{"Alpha Two", "Beta", "Gamma"}));
}

TEST_F(CompanyScreenTest, ABlankNameIsRefusedAndTheFormStays) {
    signIn("u1");
    auto* s = open();
    startAdding(s);
    // A name of only spaces counts as blank once trimmed. The other filled field does not let the
    // save through.
    s->field(CompanyScreen::name)->setText("   ");
    s->field(CompanyScreen::phone)->setText("9876543210");
    ASSERT_TRUE(save(s));
    EXPECT_EQ(lastSnack(), "Company Name is required.");
    EXPECT_TRUE(s->isFormOpen());
    EXPECT_TRUE(storedCompanies("u1").empty());
}

// No signIn call here, so there is no user to store under.
TEST_F(CompanyScreenTest, SavingWithNobodySignedInSaysSoAndWritesNothing) {
    auto* s = open();
    startAdding(s);
    s->field(CompanyScreen::name)->setText("Acme");
    ASSERT_TRUE(save(s));
    EXPECT_EQ(lastSnackKind(), ui::SnackKind::error);
    EXPECT_NE(lastSnack(), "Company added successfully.");
    // The company box holds no entries at all, not merely none for some user.
    EXPECT_EQ(companyBox().length(), 0u);
    EXPECT_TRUE(s->companies().empty());
    EXPECT_TRUE(s->isFormOpen());
    EXPECT_GE(logIndex("Company save: user is not logged in."), 0);
}

// Each change is applied to a fresh read of the stored list. That way entries written by another
// writer while the screen was open are not lost.
TEST_F(CompanyScreenTest, ChangesApplyToTheListAsStoredNotTheScreensOldCopy) {
    signIn("u1");
    storeCompanies("u1", {company("1", "Alpha")});
    auto* s = open();
    // LAN sync or a restore adds a company while the screen is open.
    storeCompanies("u1", {company("1", "Alpha"), company("7", "Synced")});
    startAdding(s);
    s->field(CompanyScreen::name)->setText("Local");
    ASSERT_TRUE(save(s));
    // Local is appended after Synced, which the screen had never loaded itself.
    EXPECT_EQ(names(storedCompanies("u1")), (std::vector<std::string>{"Alpha", "Synced", "Local"}));
    // After the save the screen's own list is re-read and matches the store.
    EXPECT_EQ(names(s->companies()), (std::vector<std::string>{"Alpha", "Synced", "Local"}));

    // The deleted company is a freshly built copy rather than an entry of s->companies().
    s->deleteCompany(company("1", "Alpha"));
    answer("Delete");
    ASSERT_TRUE(waitUntil([&] { return lastSnack() == "Company deleted successfully."; }));
    EXPECT_EQ(names(storedCompanies("u1")), (std::vector<std::string>{"Synced", "Local"}));
}

// The injected fault fails only the first write to a file whose path ends in companybox.nestra,
// with ENOSPC (no space left on the device).
TEST_F(CompanyScreenTest, AFailedStoreWriteIsShownAndTheScreenMatchesTheStoreAgain) {
    signIn("u1");
    storeCompanies("u1", {company("1", "Alpha")});
    auto* s = open();
    faults->inject({.op = nestra::FaultOp::Write, .nth = 1, .error = ENOSPC, .pathSuffix = "companybox.nestra"});
    startAdding(s);
    s->field(CompanyScreen::name)->setText("Beta");
    ASSERT_TRUE(save(s));
    EXPECT_EQ(lastSnackKind(), ui::SnackKind::error);
    // The error text is shown to the user as the snack. The stream clause prints it if the check
    // fails.
    EXPECT_TRUE(lastSnack().startsWith("NestraError")) << lastSnack().toStdString();
    // The failed write leaves the store as it was, and the screen's list is brought back in line
    // with it.
    EXPECT_EQ(names(storedCompanies("u1")), (std::vector<std::string>{"Alpha"}));
    EXPECT_EQ(names(s->companies()), (std::vector<std::string>{"Alpha"}));
    EXPECT_TRUE(s->isFormOpen());  // what was typed is still there to try again
    EXPECT_EQ(s->field(CompanyScreen::name)->text(), "Beta");
}

// Even after a failed delete, the screen re-reads the store. It then shows Gamma, which it had not
// read before, along with the company it failed to delete.
TEST_F(CompanyScreenTest, AFailedDeleteIsShownAndTheListMatchesTheStoreAgain) {
    signIn("u1");
    storeCompanies("u1", {company("1", "Alpha"), company("2", "Beta")});
    auto* s = open();
    // Another writer stores a company the screen has not read yet; the delete then fails on disk.
    storeCompanies("u1", {company("1", "Alpha"), company("2", "Beta"), company("3", "Gamma")});
    faults->inject({.op = nestra::FaultOp::Write, .nth = 1, .error = ENOSPC, .pathSuffix = "companybox.nestra"});
    // The returned coroutine is kept so the test can wait for the whole delete, including its
    // error handling, to finish.
    auto deleting = s->deleteCompany(s->companies()[0]);
    answer("Delete");
    QCoro::waitFor(std::move(deleting));
    EXPECT_EQ(lastSnackKind(), ui::SnackKind::error);
    EXPECT_TRUE(lastSnack().startsWith("NestraError")) << lastSnack().toStdString();
    const std::vector<std::string> stored = names(storedCompanies("u1"));
    EXPECT_EQ(stored, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(names(s->companies()), stored);
    const QListView* list = s->findChild<QListView*>("companyList");
    ASSERT_NE(list, nullptr);
    // The view's model is checked as well as companies(), so the visible rows also follow the
    // store.
    EXPECT_EQ(list->model()->rowCount(), 3);
}

// Deleting first shows a confirmation dialog that quotes the name. Cancel writes nothing and shows
// no snack of any kind.
TEST_F(CompanyScreenTest, DeleteAsksFirst) {
    signIn("u1");
    storeCompanies("u1", {company("1", "Alpha"), company("2", "Beta")});
    auto* s = open();
    auto cancelled = s->deleteCompany(s->companies()[0]);
    ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
    bool asked = false;
    for (auto* l : nav->layers().back()->findChildren<QLabel*>()) asked |= l->text() == "Delete \"Alpha\"?";
    EXPECT_TRUE(asked);
    answer("Cancel");
    QCoro::waitFor(std::move(cancelled));
    EXPECT_EQ(storedCompanies("u1").size(), 2u);
    EXPECT_TRUE(ui::SnackBar::recorded().empty());
    s->deleteCompany(s->companies()[0]);
    answer("Delete");
    // Beta, the second company, is what remains after the first is deleted.
    ASSERT_TRUE(waitUntil([&] { return storedCompanies("u1").size() == 1; }));
    EXPECT_EQ(storedCompanies("u1")[0].name, "Beta");
}

TEST_F(CompanyScreenTest, TextsWithMarkupAreShownAsTyped) {
    // Every label that shows one of these texts must show it literally, not as rich text.
    const auto expectLiteral = [](QWidget* root, const QString& text) {
        // Requiring at least one match keeps the check from passing vacuously when no label shows
        // the text.
        int shown = 0;
        for (auto* l : root->findChildren<QLabel*>()) {
            if (!l->text().contains(text)) continue;
            ++shown;
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
        }
        EXPECT_GT(shown, 0) << text.toStdString();
    };
    signIn("u1");
    // Markup in the name, phone and GSTIN must reach the user as literal characters.
    CompanyModel marked = company("1", "<b>Sharma</b> & Sons");
    marked.phone = "<i>98</i>";
    marked.gstin = "<u>27</u>";
    storeCompanies("u1", {marked});

    auto* s = open();
    // The list paints its texts (a painter never reads markup): its model gives them as typed.
    auto* list = s->findChild<QListView*>("companyList");
    ASSERT_NE(list, nullptr);
    // Row 0 is the only stored company. Its display, phone and GSTIN roles return the texts
    // unchanged.
    const QModelIndex row = list->model()->index(0, 0);
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), "<b>Sharma</b> & Sons");
    EXPECT_EQ(row.data(screens::CompanyListModel::PhoneRole).toString(), "<i>98</i>");
    EXPECT_EQ(row.data(screens::CompanyListModel::GstinRole).toString(), "<u>27</u>");
    s->deleteCompany(s->companies()[0]);
    ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
    expectLiteral(nav->layers().back(), "Delete \"<b>Sharma</b> & Sons\"?");
    answer("Cancel");
    ASSERT_TRUE(waitUntil([&] { return nav->layers().empty(); }));
    // The snack bar lives under the navigator, so every label there is searched for the message.
    ui::SnackBar::error(s, "Something went wrong: <h1>502 Bad Gateway</h1>");
    expectLiteral(nav, "<h1>502 Bad Gateway</h1>");

    // The dashboard's selected name is painted too.
    auto* dashboard = new DashboardScreen(*context);
    nav->setInitialScreen(dashboard);
    ASSERT_TRUE(shown(dashboard));
    auto* selected = dashboard->findChild<ui::ElidedLabel*>("selectedCompanyName");
    ASSERT_NE(selected, nullptr);
    // The whole short name fits on one line, shown exactly as typed.
    EXPECT_EQ(selected->visibleLines(), QStringList{"<b>Sharma</b> & Sons"});
}

// A name of any length stays within the screen: cut with an ellipsis where the screen gives it
// its lines, whole in a tooltip; messages that quote it quote the start of it.
TEST_F(CompanyScreenTest, LongNamesAreCutNeverStretchTheScreen) {
    // The name is 15 characters of words followed by 2000 'X's, 2015 characters in all, far wider
    // than any screen.
    signIn("u1");
    const QString longName = QString("Sharma Traders ") + QString(2000, u'X');
    storeCompanies("u1", {company("1", longName.toStdString()), company("2", "Beta")});

    auto* s = open();
    auto* list = s->findChild<QListView*>("companyList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::ToolTipRole).toString(), longName);
    // The list's size hint for its column must not exceed the visible width, so the long row does
    // not widen the view.
    EXPECT_LE(list->sizeHintForColumn(0), list->viewport()->width());
    s->deleteCompany(s->companies()[0]);
    ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
    int longest = 0;
    for (auto* l : nav->layers().back()->findChildren<QLabel*>()) longest = std::max<int>(longest, l->text().size());
    // Each label in the delete dialog stays under 100 characters, so the dialog quotes only a
    // shortened form of the name.
    EXPECT_LT(longest, 100);
    EXPECT_LE(nav->layers().back()->panel()->width(), nav->width());
    answer("Cancel");
    ASSERT_TRUE(waitUntil([&] { return nav->layers().empty(); }));

    auto* dashboard = new DashboardScreen(*context);
    nav->setInitialScreen(dashboard);
    ASSERT_TRUE(shown(dashboard));
    auto* scroll = dashboard->findChild<QScrollArea*>("dashboardScroll");
    ASSERT_NE(scroll, nullptr);
    // A maximum of 0 on the horizontal bar means there is nothing to scroll to sideways.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);  // nothing pushed off-screen
    auto* selected = dashboard->findChild<ui::ElidedLabel*>("selectedCompanyName");
    ASSERT_NE(selected, nullptr);
    // The selected name shows at most two lines, with the last ending in the ellipsis character
    // U+2026. The full name stays available in the tooltip.
    EXPECT_TRUE(selected->isElided());
    EXPECT_LE(selected->visibleLines().size(), 2);
    EXPECT_TRUE(selected->visibleLines().back().endsWith(QChar(0x2026)));
    EXPECT_EQ(selected->toolTip(), longName);
    auto* combo = dashboard->findChild<QComboBox*>("companyDropdown");
    ASSERT_NE(combo, nullptr);
    // Item 0 of the dropdown is the long-named company, stored first, and its tooltip carries the
    // full name.
    EXPECT_EQ(combo->itemData(0, Qt::ToolTipRole).toString(), longName);
}

// Saving without a name scrolls the name field into sight and keeps the message clear of the
// form's buttons; the form has no sideways scrolling.
TEST_F(CompanyScreenTest, MissingNameIsShownAboveTheFormButtons) {
    signIn("u1");
    auto* s = open();
    startAdding(s);
    ASSERT_FALSE(nav->layers().empty());
    auto* sheet = nav->layers().back();
    auto* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Scrolling to the bottom first puts the name field out of view, so the check after the save
    // proves the save scrolled it back.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(save(s));
    EXPECT_EQ(lastSnack(), "Company Name is required.");
    auto* bar = nav->findChild<ui::SnackBar*>();
    ASSERT_NE(bar, nullptr);
    // The save button's origin is mapped into the navigator's coordinates so it can be compared
    // with the snack bar's geometry.
    const QRect button = QRect(s->saveButton()->mapTo(nav, QPoint(0, 0)), s->saveButton()->size());
    EXPECT_FALSE(bar->geometry().intersects(button));
    auto* nameEdit = s->field(CompanyScreen::name)->lineEdit();
    const QRect name(nameEdit->mapTo(scroll->viewport(), QPoint(0, 0)), nameEdit->size());
    // The whole name edit, not just part of it, must lie inside the visible viewport.
    EXPECT_TRUE(scroll->viewport()->rect().contains(name)) << "the empty name field is out of sight";
}

// decodeImageText accepts bare base64 or a data URL. Surrounding and embedded whitespace are
// ignored.
TEST(ImageText, DecodesBareAndDataUrlFormsAlike) {
    const QByteArray bytes("\x89PNG\r\n", 6);
    const QString bare = QString::fromLatin1(bytes.toBase64());
    EXPECT_EQ(screens::decodeImageText(bare), bytes);
    EXPECT_EQ(screens::decodeImageText(" data:image/png;base64," + bare + " "), bytes);
    // A newline and a space placed after the fourth character are skipped.
    EXPECT_EQ(screens::decodeImageText(bare.left(4) + "\n " + bare.mid(4)), bytes);
    // The URL-safe alphabet ("-" and "_" for "+" and "/") reads the same bytes.
    const QByteArray highBits("\xfb\xff\xbf", 3);
    ASSERT_EQ(highBits.toBase64(), "+/+/");
    // The URL-safe characters decode to the same three bytes as the standard "+/+/" form. The next
    // line shows both alphabets mixed in one string.
    EXPECT_EQ(screens::decodeImageText("-_-_"), highBits);
    EXPECT_EQ(screens::decodeImageText("data:image/png;base64,-_+/"), highBits);
    // Empty, whitespace-only and non-base64 text each throw AppError rather than returning empty
    // bytes.
    for (const QString& bad : {QString(""), QString("   "), QString("@@@@")}) {
        EXPECT_THROW(screens::decodeImageText(bad), AppError) << bad.toStdString();
    }
    try {
        // A data URL with nothing after the comma throws with the specific message "Empty image
        // data".
        screens::decodeImageText("data:image/png;base64,");
        FAIL();
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "Empty image data");
    }
}

// Picked bytes are held as standard base64 text, and that text is what gets stored in the path
// fields.
TEST_F(CompanyScreenTest, PickedImagesBecomeBase64AndAreStoredWithTheCompany) {
    signIn("u1");
    auto* s = open();
    startAdding(s);
    const QByteArray image = png();
    picker.next = [&] { return std::optional<QByteArray>(image); };
    QCoro::waitFor(s->pickLogo());
    EXPECT_EQ(s->logoBase64(), QString::fromLatin1(image.toBase64()));
    const QLabel* logoPreview = nav->findChild<QLabel*>("logoPreview");
    ASSERT_NE(logoPreview, nullptr);
    EXPECT_EQ(logoPreview->property("previewState").toString(), "image");

    // A pick that returns zero bytes leaves the previous logo in place.
    picker.next = [] { return std::optional<QByteArray>(QByteArray()); };  // zero bytes: no change
    QCoro::waitFor(s->pickLogo());
    EXPECT_EQ(s->logoBase64(), QString::fromLatin1(image.toBase64()));

    // A picker that throws produces a snack prefixed "Image select error: " and leaves the
    // signature empty.
    picker.next = []() -> std::optional<QByteArray> { throw AppError("Cannot read x.png"); };
    QCoro::waitFor(s->pickSignature());
    EXPECT_EQ(lastSnack(), "Image select error: Cannot read x.png");
    EXPECT_TRUE(s->signatureBase64().isEmpty());

    // Text that cannot be decoded only marks the preview as an error. On save it is still stored
    // exactly as set.
    s->setSignatureBase64("not base64 at all!");
    const QLabel* signaturePreview = nav->findChild<QLabel*>("signaturePreview");
    ASSERT_NE(signaturePreview, nullptr);
    EXPECT_EQ(signaturePreview->property("previewState").toString(), "error");

    s->field(CompanyScreen::name)->setText("With Logo");
    ASSERT_TRUE(save(s));
    const auto stored = storedCompanies("u1");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].logoPath, image.toBase64().toStdString());
    EXPECT_EQ(stored[0].signaturePath, "not base64 at all!");
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

using screens::CompanyScreen;

// Unlike CompanyScreenTest::open, this open does not wait for the screen to be shown. The tests
// wait themselves, so they can watch the first state appear.
class CompanyListTest : public ShellTest {
protected:
    CompanyScreen* open() {
        auto* s = new CompanyScreen(*context);
        nav->setInitialScreen(s);
        return s;
    }
    static QListView* listOf(CompanyScreen* s) { return s->findChild<QListView*>("companyList"); }
    // The card is drawn inside the row's rectangle. Clicks aim at the card's centre computed by
    // the delegate, not at the row's.
    static QRect cardOf(QListView* list, int row) {
        const QModelIndex index = list->model()->index(row, 0);
        return screens::CompanyCardDelegate::cardRect(list->visualRect(index), index);
    }
};

TEST_F(CompanyListTest, ShowsTheEmptyPageOrTheStoredListAndFollowsChanges) {
    signIn("u1");
    auto* s = open();
    // With nothing stored, the empty page is shown instead of the list.
    auto* empty = s->findChild<QWidget*>("emptyCompanies");
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
    EXPECT_FALSE(listOf(s)->isVisible());

    storeCompanies("u1", {company("1", "Alpha"), company("2", "Beta")});
    // loadCompanies applies the list at once; it is checked right after the call without waiting.
    s->loadCompanies();
    EXPECT_TRUE(listOf(s)->isVisible());
    EXPECT_FALSE(empty->isVisible());
    EXPECT_EQ(listOf(s)->model()->rowCount(), 2);
    EXPECT_EQ(listOf(s)->model()->index(1, 0).data().toString(), "Beta");
}

TEST_F(CompanyListTest, ACardOpensItsCompanyAndItsButtonOpensTheMenu) {
    signIn("u1");
    CompanyModel beta = company("2", "Beta");
    beta.phone = "9123456780";
    storeCompanies("u1", {company("1", "Alpha"), beta});
    std::vector<CompanyModel> opened;
    // Every company opened from the list is recorded. A plain screen stands in for the home
    // screen.
    context->homeScreen = [&](const CompanyModel& c) {
        opened.push_back(c);
        return new ui::Screen();
    };
    auto* s = open();
    QListView* list = listOf(s);
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cardOf(list, 1).center());
    ASSERT_EQ(opened.size(), 1u);
    // A click on the second card opens Beta with all its fields, including the phone.
    EXPECT_EQ(opened[0], beta);
    nav->pop();
    ASSERT_TRUE(waitUntil([&] { return nav->screens().size() == 1; }));

    // The menu button's rectangle is derived from the card it belongs to.
    const QRect button = screens::CompanyCardDelegate::menuButtonRect(cardOf(list, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.center());
    // The opened count is still 1 after clicking the button.
    EXPECT_EQ(opened.size(), 1u);  // the button does not open the company
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* m : s->findChildren<QMenu*>())
            if (m->isVisible()) menu = m;
        return menu != nullptr;
    }));
    QStringList actions;
    for (auto* a : menu->actions()) actions << a->text();
    // The menu's actions appear in this order. Index 1, triggered next, is "Edit Company".
    EXPECT_EQ(actions, (QStringList{"Open Company", "Edit Company", "Delete Company"}));
    menu->actions()[1]->trigger();
    EXPECT_EQ(s->editingCompany(), beta);
    // Editing through the menu loads the company's fields into the form.
    EXPECT_EQ(s->field(CompanyScreen::phone)->text(), "9123456780");
}

}  // namespace
}  // namespace quorvane::testing
