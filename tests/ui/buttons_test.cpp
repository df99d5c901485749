#include <gtest/gtest.h>

#include <QPushButton>

#include "platform/gui/geometry.h"
#include "platform/gui/look.h"
#include "platform/gui/nested_loop.h"
#include "tests/ui/ui_fixture.h"
#include "ui/buttons.h"

using namespace qrv;
using namespace qrv::ui;
using namespace qrv::ui::test;

namespace {

// A screen with three menu buttons made from the bottom up, as the installer's menu makes them.
struct Menu {
    QWidget window;
    QPushButton* b[3];
    int clicked[3] = {0, 0, 0};
    Menu() {
        window.resize(200, 200);
        for (int i = 0; i < 3; ++i) {
            b[i] = new QPushButton(QStringLiteral("Przycisk %1").arg(i + 1), &window);
            b[i]->setFont(gui::make_font("Arial", 12));
            gui::place(b[i], {10, 10 + 50.0 * i, 150, 30});
            QObject::connect(b[i], &QPushButton::clicked, [this, i] { ++clicked[i]; });
            hook_push_button(b[i], 12);
        }
        window.show();
        window.activateWindow();
        b[0]->setFocus();
        settle();
    }
    static void settle() {
        gui::NestedLoop l;
        for (int i = 0; i < 3; ++i) l.pass(0);
    }
};

TEST(Buttons, KeysPostTheirReactions) {
    Kit kit;
    {
        Menu m;
        QTest::keyClick(m.b[0], Qt::Key_Return);
        EXPECT_EQ(m.clicked[0], 0);  // posted: nothing yet
        Menu::settle();
        EXPECT_EQ(m.clicked[0], 1);
        QTest::keyClick(m.b[0], Qt::Key_Up);  // forward in the tab order: the button above
        Menu::settle();
        EXPECT_EQ(m.window.focusWidget(), m.b[1]);
        QTest::keyClick(m.b[1], Qt::Key_Left);
        Menu::settle();
        EXPECT_EQ(m.window.focusWidget(), m.b[2]);
        QTest::keyClick(m.b[2], Qt::Key_Down);
        Menu::settle();
        EXPECT_EQ(m.window.focusWidget(), m.b[1]);
        QTest::keyClick(m.b[1], Qt::Key_Right);
        Menu::settle();
        EXPECT_EQ(m.window.focusWidget(), m.b[0]);
        QTest::keyClick(m.b[0], Qt::Key_F1);  // left alone
        QTest::keyClick(m.b[0], Qt::Key_A);
        Menu::settle();
        EXPECT_EQ(m.window.focusWidget(), m.b[0]);
        EXPECT_EQ(m.clicked[0], 1);
        QTest::keyClick(m.b[0], Qt::Key_Escape);
        Menu::settle();
        EXPECT_FALSE(m.window.isVisible());  // Esc closes the window
    }
}

TEST(Buttons, BoldWhileFocusedOrHovered) {
    Kit kit;
    Menu m;
    EXPECT_TRUE(m.b[0]->font().bold());
    m.b[1]->setFocus();
    Menu::settle();
    EXPECT_FALSE(m.b[0]->font().bold());
    EXPECT_TRUE(m.b[1]->font().bold());
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(m.b[2], &enter);  // the pointer over another button
    EXPECT_TRUE(m.b[2]->font().bold());
    EXPECT_TRUE(m.b[1]->font().bold());
    QApplication::sendEvent(m.b[2], &leave);
    EXPECT_FALSE(m.b[2]->font().bold());
    QApplication::sendEvent(m.b[1], &leave);  // leaving the focused button turns it normal
    EXPECT_FALSE(m.b[1]->font().bold());
    EXPECT_EQ(m.b[1]->font().pixelSize(), gui::point_pixels(12));
    EXPECT_EQ(m.b[1]->font().family(), QStringLiteral("Arial"));
}

}  // namespace
