// The widget layer: awaited navigation, layers owned by screens, snack bars, rebuilding views
// and layouts that follow the width.
#include "ui/app_bar.h"
#include "ui/breakpoints.h"
#include "ui/date_picker.h"
#include "ui/listenable.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <functional>

namespace quorvane::ui {
namespace {

// A Screen with an app bar titled by the argument. The tests reach its back arrow through
// appBar().
class Page : public Screen {
public:
    explicit Page(const QString& title) { setAppBar(new AppBar(title)); }
};

class UiTest : public ::testing::Test {
protected:
    // Gives each test a shown 800×600 window with a Navigator filling it, so screens get real
    // sizes and visibility. Clearing the recorded snack bars keeps earlier tests out of
    // SnackBar::recorded().
    void SetUp() override {
        window.resize(800, 600);
        auto* layout = new QVBoxLayout(&window);
        nav = new Navigator(&window);
        layout->addWidget(nav);
        window.show();
        SnackBar::clearRecorded();
    }
    // Runs the event loop until the condition holds; false after a generous time-out.
    static bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }
    // Owns the layout and the navigator through parenting, so both go with the fixture.
    QWidget window;
    Navigator* nav = nullptr;
};

// Starts a push and records its result when the route goes.
struct PushWatch {
    // Stays empty until the awaited push returns. A returned invalid QVariant still fills it, so
    // has_value() means "finished", not "finished with a value".
    std::optional<QVariant> result;
    // Calling run starts the push at once: the screen is on top when the call returns, and the
    // result comes later.
    QCoro::Task<void> run(Navigator* nav, Screen* s) { result = co_await nav->push(s); }
};

TEST_F(UiTest, PushCompletesWithThePopResultAndTheBackArrowPops) {
    auto* home = new Page("Home");
    nav->setInitialScreen(home);
    // A back arrow appears only when there is a route below.
    EXPECT_EQ(home->appBar()->backButton(), nullptr);  // nothing beneath the first screen

    PushWatch watch;
    auto* detail = new Page("Detail");
    watch.run(nav, detail);
    EXPECT_EQ(nav->top(), detail);
    // The awaiting coroutine resumes through the event loop, so the result is waited for rather
    // than checked at once.
    nav->pop(QVariant(42));
    ASSERT_TRUE(waitUntil([&] { return watch.result.has_value(); }));
    EXPECT_EQ(watch.result->toInt(), 42);
    EXPECT_EQ(nav->top(), home);

    // A QPointer turns null when the screen is deleted, which is how its removal is observed.
    QPointer<Page> second = new Page("Second");
    PushWatch watch2;
    watch2.run(nav, second);
    ASSERT_NE(second->appBar()->backButton(), nullptr);
    second->appBar()->backButton()->click();
    ASSERT_TRUE(waitUntil([&] { return watch2.result.has_value(); }));
    // The back arrow pops without a value, so the push completes with an invalid QVariant.
    EXPECT_FALSE(watch2.result->isValid());
    EXPECT_TRUE(waitUntil([&] { return second.isNull(); }));  // deleted once it left the stack
    // pop() refuses to remove the last screen and says so with false.
    EXPECT_FALSE(nav->pop());      // the first screen stays
}

TEST_F(UiTest, ReplaceAndRemoveAllCompleteTheRemovedPushes) {
    nav->setInitialScreen(new Page("A"));
    PushWatch b;
    QPointer<Page> pageB = new Page("B");
    b.run(nav, pageB);
    auto* c = new Page("C");
    nav->pushReplacement(c);
    // Both checks run straight after the replacement, before any event; only the awaited result
    // needs the event loop.
    EXPECT_FALSE(pageB->isMounted());
    EXPECT_FALSE(alive(pageB));
    EXPECT_TRUE(waitUntil([&] { return b.result.has_value(); }));
    // A and C remain, and C has A below it.
    EXPECT_EQ(nav->screens().size(), 2u);
    EXPECT_TRUE(nav->hasRouteBelow(c));

    auto* d = new Page("D");
    // Only D is left, so it has no back arrow.
    nav->pushAndRemoveAll(d);
    EXPECT_EQ(nav->screens(), std::vector<Screen*>{d});
    EXPECT_EQ(d->appBar()->backButton(), nullptr);
}

TEST_F(UiTest, DialogResultIsAwaitedAndDismissalGivesNone) {
    auto* home = new Page("Home");
    nav->setInitialScreen(home);
    std::optional<bool> answer;
    auto ask = [&]() -> QCoro::Task<void> { answer = co_await confirm(home, "Delete", "Sure?", "Cancel", "Delete", true); };
    // Opens a confirm layer on home and suspends; the lambda's coroutine stores the answer when
    // the layer settles.
    ask();
    ASSERT_EQ(nav->layers().size(), 1u);
    // The action buttons are found by their text; "Delete" is the one that answers true.
    for (auto* b : nav->layers()[0]->findChildren<QPushButton*>())
        if (b->text() == "Delete") b->click();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, true);

    answer.reset();
    // The first layer is gone by now, so index 0 is the new one.
    ask();
    ModalLayer* layer = nav->layers()[0];
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(2, 2));  // the dimmed area
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    // Dismissing is a false answer, not an empty one. The layer is removed later, hence the wait.
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(waitUntil([&] { return nav->layers().empty(); }));
}

TEST_F(UiTest, LayersCloseWithTheScreenThatOpenedThem) {
    nav->setInitialScreen(new Page("Home"));
    auto* top = new Page("Top");
    // The push's result is not awaited; only the dialog's is.
    nav->push(top);
    std::optional<QVariant> result;
    auto show = [&]() -> QCoro::Task<void> { result = co_await (new Dialog("Hello"))->open(top); };
    show();
    ASSERT_EQ(nav->layers().size(), 1u);
    // Popping the screen that opened the dialog completes the dialog's await with no value and
    // removes its layer.
    nav->pop();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->isValid());
    EXPECT_TRUE(nav->layers().empty());
}

TEST_F(UiTest, SnackBarsRecordAndReplaceEachOther) {
    auto* home = new Page("Home");
    nav->setInitialScreen(home);
    SnackBar::error(home, "Bad input", 4000);
    SnackBar::success(home, "Saved", 5000);
    // recorded() keeps every snack bar in the order shown, with its kind and duration, even after
    // a newer one replaces it.
    ASSERT_EQ(SnackBar::recorded().size(), 2u);
    EXPECT_EQ(SnackBar::recorded()[0].kind, SnackKind::error);
    EXPECT_EQ(SnackBar::recorded()[1].durationMs, 5000);
    ASSERT_NE(SnackBar::current(nav), nullptr);
    // current() is the latest shown; "Saved" has replaced "Bad input".
    EXPECT_EQ(SnackBar::current(nav)->text(), "Saved");
    // With a 20 ms duration, it goes well within the 3 s wait.
    SnackBar::show(home, "Gone soon", SnackKind::info, 20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(nav) == nullptr; }, 3000));
}

TEST_F(UiTest, RebuildViewFollowsRealChangesOnly) {
    ValueNotifier<int> count(0);
    RebuildView view([&] { return new QLabel(QString::number(count.value())); });
    view.listenTo(&count);
    // Construction has already built once, so counts are taken relative to first.
    const int first = view.buildCount();
    // Setting the value it already holds notifies nothing, so nothing is rebuilt.
    count.setValue(0);
    EXPECT_EQ(view.buildCount(), first);
    count.setValue(5);
    EXPECT_EQ(view.buildCount(), first + 1);
    EXPECT_EQ(static_cast<QLabel*>(view.content())->text(), "5");

    int unsubscribed = 0;
    std::function<void()> fire;
    {
        RebuildView other([] { return new QLabel(); });
        // This form takes a subscribe function that receives the change callback and returns the
        // unsubscribe function.
        other.listenTo([&](std::function<void()> onChange) {
            fire = onChange;
            return std::function<void()>([&] { ++unsubscribed; });
        });
        fire();
        // One build at construction and one for the change.
        EXPECT_EQ(other.buildCount(), 2);
    }
    // Destroying the view calls the unsubscribe exactly once.
    EXPECT_EQ(unsubscribed, 1);
    fire();  // after the view is gone: nothing happens
}

TEST_F(UiTest, LayoutBuilderBuildsAgainOnlyWhenTheLayoutClassChanges) {
    int builds = 0;
    // Maps a width to a layout class 0, 1 or 2; the builder rebuilds only when the class changes.
    auto classify = [](int w) { return w >= breakpoints::wide ? 2 : w >= breakpoints::fourColumns ? 1 : 0; };
    auto* builder = new LayoutBuilder(classify, [&](int) { ++builds; return new QLabel(); });
    nav->setInitialScreen(new Page("Home"));
    nav->top()->setBody(builder);
    // Pairs of window width and expected build total. 1200 and 1100 share a class, 999 and 700
    // share another, and 599 is a third. Back at 1000 the class changes again, giving the fourth
    // build.
    const std::pair<int, int> steps[] = {{1200, 1}, {1100, 1}, {999, 2}, {700, 2}, {599, 3}, {1000, 4}};
    for (const auto& [width, expected] : steps) {
        // The builder is resized once the window's layout has run: then it has decided.
        const int before = builder->width();
        window.resize(width, 600);
        // A changed builder width shows the resize has been laid out, so the count is final.
        ASSERT_TRUE(waitUntil([&] { return builder->width() != before; })) << width;
        EXPECT_EQ(builds, expected) << width;
    }
}

TEST_F(UiTest, DatePickerStaysInItsRange) {
    auto* home = new Page("Home");
    nav->setInitialScreen(home);
    // The outer optional is set once the picker is answered; the inner one holds the date, or
    // none.
    std::optional<std::optional<QDate>> picked;
    auto pick = [&]() -> QCoro::Task<void> {
        picked = co_await pickDate(home, QDate(2030, 1, 1), QDate(2024, 4, 1), QDate(2025, 3, 31));
    };
    pick();
    ASSERT_EQ(nav->layers().size(), 1u);
    auto* calendar = nav->layers()[0]->findChild<QCalendarWidget*>("calendar");
    ASSERT_NE(calendar, nullptr);
    // The 2030 date lies past 2025-03-31, so the calendar opens on the last date allowed.
    EXPECT_EQ(calendar->selectedDate(), QDate(2025, 3, 31));
    calendar->setSelectedDate(QDate(2026, 1, 1));  // outside: refused by the calendar
    for (auto* b : nav->layers()[0]->findChildren<QPushButton*>())
        if (b->text() == "OK") b->click();
    ASSERT_TRUE(waitUntil([&] { return picked.has_value(); }));
    EXPECT_EQ(*picked, QDate(2025, 3, 31));
}

// The highlighted entry of a drop-down list keeps readable text: the row, drawn as the theme
// draws it, holds text pixels well apart from its background.
TEST_F(UiTest, DropDownHighlightedEntryStaysReadable) {
    QComboBox combo(&window);
    combo.addItems({"Maharashtra", "Gujarat", "Karnataka"});
    combo.show();
    combo.showPopup();
    QAbstractItemView* view = combo.view();
    ASSERT_NE(view, nullptr);
    // Makes row 1 both current and selected, so it is drawn highlighted.
    view->setCurrentIndex(view->model()->index(1, 0));
    view->selectionModel()->select(view->currentIndex(), QItemSelectionModel::ClearAndSelect);
    const QRect row = view->visualRect(view->currentIndex());
    ASSERT_FALSE(row.isEmpty());
    const QImage image = view->viewport()->grab(row).toImage();
    // The left edge at mid-height is taken as the row's background colour.
    const QColor background = image.pixelColor(1, image.height() / 2);
    int contrasting = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A lightness gap over 100 (on 0–255) counts as a text pixel; more than 20 of these
            // means readable text.
            if (std::abs(c.lightness() - background.lightness()) > 100) ++contrasting;
        }
    }
    EXPECT_GT(contrasting, 20) << "the highlighted entry's text is not visible";
    combo.hidePopup();
}

// The desktop's back (Alt+Left, the mouse's back button) leaves a screen whose app bar shows no
// back arrow, closes an open dialog first, and does nothing on the first screen.
TEST_F(UiTest, TheDesktopsBackKeyAndButtonGoBackWithoutAnArrow) {
    // Each entry sends a back press to a given widget, by key or by mouse button.
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> backs = {
        {"Alt+Left", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier); }},
        {"mouse back button", [](QWidget* w) { QTest::mouseClick(w, Qt::BackButton); }},
    };
    for (const auto& [name, pressBack] : backs) {
        SCOPED_TRACE(name);
        auto* first = new Page("First");
        nav->setInitialScreen(first);
        // With nothing below, back leaves the first screen on top.
        pressBack(first);
        EXPECT_EQ(nav->top(), first) << "nothing beneath the first screen";

        auto* pushed = new Page("Pushed");
        // With no arrow, going back can only come from the key or the button.
        pushed->appBar()->setAutomaticallyImplyLeading(false);
        auto* field = new QLineEdit;
        pushed->setBody(field);
        PushWatch watch;
        watch.run(nav, pushed);
        // The field turning visible shows the pushed screen is on top and laid out.
        ASSERT_TRUE(waitUntil([&] { return field->isVisible(); }));
        EXPECT_EQ(pushed->appBar()->backButton(), nullptr) << "no arrow on this screen";

        auto* dialog = new Dialog("Question");
        std::optional<QVariant> answer;
        // The lambda takes its inputs as parameters and captures nothing; out refers to answer,
        // which outlives the coroutine.
        [](Dialog* d, QWidget* context, std::optional<QVariant>& out) -> QCoro::Task<void> {
            out = co_await d->open(context);
        }(dialog, pushed, answer);
        // Back sent to the dialog closes the dialog only, with no value, and leaves the pushed
        // screen on top.
        pressBack(dialog);
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); })) << "the dialog closes first";
        EXPECT_FALSE(answer->isValid());
        EXPECT_EQ(nav->top(), pushed);

        field->setFocus();
        // Back from a focused field in the screen pops the screen; the push's result arrives
        // through the event loop.
        pressBack(field);
        EXPECT_EQ(nav->top(), first);
        ASSERT_TRUE(waitUntil([&] { return watch.result.has_value(); }));
    }
}

// What an open dialog gains (a message, a row of chips) makes the dialog taller; the fields it
// had keep the height they need.
TEST_F(UiTest, AnOpenDialogGrowsWithItsContent) {
    auto* home = new Page("Home");
    nav->setInitialScreen(home);
    auto* dialog = new Dialog("Connect to Desktop");
    auto* message = new QLabel("Desktop मिला। IP चुनें:");
    // Hidden until the dialog is open, so showing it later is content the open dialog gains.
    message->hide();
    dialog->contentLayout()->addWidget(message);
    auto* chips = new QWidget;
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    // The stretch keeps chips to the left; each one is inserted at index 0, so the last one added
    // comes first.
    chipRow->addStretch(1);
    dialog->contentLayout()->addWidget(chips);
    auto* ip = new TextField({.label = "Desktop IP Address", .hint = "192.168.1.10"});
    auto* pin = new TextField({.label = "6-digit Pairing PIN", .maxLength = 6, .obscure = true});
    dialog->contentLayout()->addWidget(ip);
    dialog->contentLayout()->addWidget(pin);
    dialog->addAction("Cancel");
    dialog->open(home);
    ASSERT_TRUE(waitUntil([&] { return ip->lineEdit()->isVisible(); }));
    // Measured after the fields are visible, so the panel has its first laid-out height.
    const int before = dialog->panel()->height();

    message->show();
    for (const char* address : {"192.168.1.10", "10.0.0.7"}) chipRow->insertWidget(0, new QPushButton(address));
    ASSERT_TRUE(waitUntil([&] { return dialog->panel()->height() > before; }));
    // One more pass lets the fields' own layouts settle after the panel grew.
    QApplication::processEvents();
    for (TextField* field : {ip, pin}) {
        EXPECT_GE(field->lineEdit()->height(), field->lineEdit()->sizeHint().height())
            << field->lineEdit()->height() << " pixels high";
    }
    dialog->close();
}

// A multi-line field shows all of its lines, Hindi ones too: nothing to scroll.
TEST_F(UiTest, AMultiLineFieldShowsAllItsLines) {
    for (const int lines : {3, 5}) {
        SCOPED_TRACE(lines);
        TextField field({.label = "Address", .lines = lines});
        QStringList text;
        // Odd lines are Devanagari and even lines are Latin text, so both scripts' line heights
        // count.
        for (int i = 0; i < lines; ++i) text << (i % 2 ? QString::fromUtf8("गणेश ट्रेडर्स") : QString("Shop %1, MG Road").arg(i));
        field.setText(text.join('\n'));
        // Exactly the hinted height: a scroll range above 0 would mean the hint is too short for
        // the lines.
        field.resize(400, field.sizeHint().height());
        field.show();
        QApplication::processEvents();
        EXPECT_EQ(field.textEdit()->verticalScrollBar()->maximum(), 0) << "a line is cut";
    }
}

// A drop-down whose entries are longer than the window opens its list within the window.
TEST_F(UiTest, ADropDownsListStaysWithinTheWindow) {
    window.resize(500, 600);
    auto* home = new Page("Home");
    nav->setInitialScreen(home);
    auto* dropdown = new DropdownField(
        "Select Product", {"Bulb", "Havells Crabtree Athena 16A 1-Way Modular Switch With Indicator, White, Box Of "
                                   "Twenty " + QString(40, 'X')});
    home->setBody(dropdown);
    QApplication::processEvents();
    QComboBox* combo = dropdown->comboBox();
    combo->showPopup();
    QApplication::processEvents();
    const QRect list = combo->view()->window()->geometry();
    // The window's area in global coordinates, the same coordinates as the popup's geometry.
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(area.contains(list.topLeft()) && area.contains(list.topRight()))
        << "list " << list.left() << ".." << list.right() << ", window " << area.left() << ".." << area.right();
    EXPECT_GE(list.width(), combo->width());
    combo->hidePopup();
}

// A busy button with its own busy label shows the label and a progress circle in place of its
// icon, never one drawn over the other, and comes back as it was.
TEST_F(UiTest, AProgressButtonShowsItsCircleInPlaceOfItsIcon) {
    ProgressButton button("send", "Send to All Android Users", Qt::white, "primary", &window);
    button.show();
    // Lists the visible children in order. A Spinner shows as "circle", a label with a pixmap as
    // "icon", and any other label as its text.
    const auto shown = [&button] {
        QStringList out;
        for (auto* w : button.findChildren<QWidget*>())
            if (w->isVisible()) out << (qobject_cast<Spinner*>(w) ? QString("circle")
                                        : qobject_cast<QLabel*>(w)->pixmap().isNull() ? qobject_cast<QLabel*>(w)->text()
                                                                                      : QString("icon"));
        return out;
    };
    EXPECT_EQ(shown(), (QStringList{"icon", "Send to All Android Users"}));
    // Busy mode shows the busy label and the circle, and disables the button.
    button.setBusy(true, "Sending...");
    EXPECT_EQ(shown(), (QStringList{"circle", "Sending..."}));
    EXPECT_EQ(button.text(), "Sending...");
    EXPECT_FALSE(button.isEnabled());
    // The button returns to its first text and icon and is enabled again.
    button.setBusy(false, "Sending...");
    EXPECT_EQ(shown(), (QStringList{"icon", "Send to All Android Users"}));
    EXPECT_TRUE(button.isEnabled());
}

}  // namespace
}  // namespace quorvane::ui
