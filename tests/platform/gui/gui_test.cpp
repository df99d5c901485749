#include <gtest/gtest.h>

#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "platform/gui/event_pump.h"
#include "platform/gui/geometry.h"
#include "platform/gui/keys.h"
#include "platform/gui/look.h"
#include "platform/gui/nested_loop.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "tests/platform/gui/qt_app.h"

using namespace qrv;
using namespace qrv::literals;

namespace {

TEST(QtText, PolishLettersCrossTheEdgeBothWays) {
    qtest::qt_app();
    const std::string_view s = "Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ"_pl;
    EXPECT_EQ(gui::to_qstring(s), QString::fromUtf8("Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ"));
    EXPECT_EQ(gui::from_qstring(gui::to_qstring(s)), s);
}

TEST(Geometry, BottomLeftBoxesTurnIntoTopLeftRectangles) {
    struct Case {
        gui::Box box;
        double area_h;
        QRect rect;
    } cases[] = {
        {{10, 10, 100, 20}, 300, {10, 270, 100, 20}},
        {{0, 0, 600, 375}, 375, {0, 0, 600, 375}},
        {{15, 300, 570, 50}, 375, {15, 25, 570, 50}},
        {{12.5, 0, 10.4, 9.6}, 100, {13, 90, 10, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui::qt_rect(c.box, c.area_h), c.rect);
        const gui::Box back = gui::toolkit_box(c.rect, c.area_h);
        EXPECT_EQ(gui::qt_rect(back, c.area_h), c.rect);
    }
}

TEST(Geometry, WindowsArePlacedByTheirOuterBoxAndReadBackSo) {
    qtest::qt_app();
    QWidget parent;
    parent.resize(400, 300);
    auto* child = new QWidget(&parent);
    gui::place(child, {20, 30, 100, 50});
    EXPECT_EQ(child->geometry(), QRect(20, 220, 100, 50));
    EXPECT_EQ(gui::window_box(child, {}), (gui::Box{20, 30, 100, 50}));

    QWidget top;
    gui::place_window(&top, {100, 50, 236, 322}, gui::kDialogFrame);
    EXPECT_EQ(top.size(), QSize(228, 288));
    EXPECT_EQ(gui::window_box(&top, gui::kDialogFrame), (gui::Box{100, 50, 236, 322}));
}

TEST(Look, SystemFontFamiliesUseTheLiberationFaces) {
    qtest::qt_app();
    const struct {
        const char* family;
        const char* face;
    } cases[] = {{"Times New Roman", "Liberation Serif"}, {"Arial", "Liberation Sans"}, {"Courier New", "Liberation Mono"}};
    for (const auto& c : cases) {
        const QFont f = gui::make_font(c.family, 12, true);
        EXPECT_EQ(QFontInfo(f).family(), QString::fromLatin1(c.face)) << c.family;
        EXPECT_EQ(f.pixelSize(), 16);
        EXPECT_TRUE(f.bold());
    }
    const gui::TextBox one = gui::measure_text(gui::make_font("Arial", 10), "Zapamietaj");
    const gui::TextBox two = gui::measure_text(gui::make_font("Arial", 10), "ZapamietajZapamietaj");
    EXPECT_GT(one.width, 0);
    EXPECT_EQ(two.width, 2 * one.width);
}

TEST(Keys, ToolkitCodesSurviveAPostedRoundTrip) {
    qtest::qt_app();
    const int codes[] = {gui::kKeyTab, gui::kKeyShiftTab, gui::kKeyEnter, gui::kKeyEsc, gui::kKeyLeft, gui::kKeyUp,
                         gui::kKeyRight, gui::kKeyDown, gui::kKeyInsert, gui::kKeySpace, gui::kKeyAltH,
                         'r', 'R', 0xA5 /* ą */};
    for (int code : codes) {
        std::unique_ptr<QKeyEvent> e(gui::make_key_event(code));
        EXPECT_EQ(gui::toolkit_key(*e), code) << code;
    }
}

TEST(EventPump, HandsOutKeysOneByOneAndDispatchesOnlyWhenAsked) {
    qtest::qt_app();
    gui::QtEventPump pump;
    QLineEdit edit;
    edit.show();
    EXPECT_EQ(pump.next(1).code, 0);  // an empty queue

    gui::post_key(&edit, gui::kKeyEsc);
    gui::post_key(&edit, 'a');
    rt::Event esc = pump.next(1);
    EXPECT_EQ(esc.code, rt::kEventKeyboard);
    EXPECT_EQ(esc.p1, rt::kKeyEsc);
    EXPECT_EQ(esc.target, &edit);
    rt::Event a = pump.next(1);
    EXPECT_EQ(a.p1, 'a');
    EXPECT_EQ(edit.text(), QString());  // held back until dispatched
    pump.dispatch(a);
    EXPECT_EQ(edit.text(), QStringLiteral("a"));
    pump.dispatch(a);  // once only
    EXPECT_EQ(edit.text(), QStringLiteral("a"));
    EXPECT_EQ(pump.next(1).code, 0);
}

TEST(EventPump, AKeyForAWindowThatWentIsDroppedAtDispatch) {
    qtest::qt_app();
    gui::QtEventPump pump;
    auto* edit = new QLineEdit;
    gui::post_key(edit, 'x');
    rt::Event e = pump.next(1);
    ASSERT_EQ(e.code, rt::kEventKeyboard);
    delete edit;
    pump.dispatch(e);  // nothing to reach, nothing happens
    EXPECT_EQ(pump.next(1).code, 0);
}

TEST(PostedReactions, AreDroppedWithTheirTarget) {
    qtest::qt_app();
    int clicks = 0;
    auto* b = new QPushButton;
    QObject::connect(b, &QPushButton::clicked, [&] { ++clicks; });
    gui::post_activate(b);
    gui::NestedLoop loop;
    loop.pass(0);
    EXPECT_EQ(clicks, 1);
    gui::post_activate(b);
    delete b;
    loop.pass(0);
    EXPECT_EQ(clicks, 1);
}

}  // namespace

namespace {

TEST(NestedLoop, SeesEachKeyPressOnceAlsoWhenItTravelsToTheParents) {
    qtest::qt_app();
    QWidget window;
    auto* inner = new QWidget(&window);  // takes no keys: they go on to the window
    inner->setFocusPolicy(Qt::StrongFocus);
    window.show();
    std::vector<std::pair<QObject*, int>> seen;
    gui::NestedLoop loop;
    loop.on_key = [&](QObject* target, const QKeyEvent& k) {
        seen.emplace_back(target, gui::toolkit_key(k));
        return false;
    };
    QTimer::singleShot(0, [&] {
        QTest::keyClick(inner, Qt::Key_Escape);
        QTest::keyClick(inner, Qt::Key_Escape);  // the same key again, maybe at the same address
        QTest::keyClick(&window, Qt::Key_A);
    });
    loop.pass(0);
    const std::vector<std::pair<QObject*, int>> expected = {
        {inner, gui::kKeyEsc}, {inner, gui::kKeyEsc}, {&window, 'a'}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
