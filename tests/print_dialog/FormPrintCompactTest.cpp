// The print dialog on a work area lower than the window's designed height: everything at 9/11,
// and the whole window fits.
#include "print_dialog/DlgPrint.h"

#include "FindControl.h"

#include "TestPaths.h"
#include "platform/UserFolders.h"
#include "widgets/KdSpinEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QTest>

namespace {

TEST(FormPrintCompact, ScaledToNineEleventhsAndFitsTheWorkArea)
{
    SetExecutableFolder(TestPaths::RuntimeBin());
    DlgPrintInitialization();
    {
        const QFont designFont = QApplication::font();
        TFormPrint form(nullptr, {QStringLiteral("/p.jpg")});
        const QRect work = form.screen()->availableGeometry();
        ASSERT_LT(work.height(), 677);
        EXPECT_TRUE(form.Compact());
        EXPECT_EQ(form.minimumSize(), QSize(922 * 9 / 11, 648 * 9 / 11));
        EXPECT_NEAR(form.font().pointSizeF(), designFont.pointSizeF() * 9 / 11, 0.01);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_EQ(form.height(), form.minimumHeight());
        EXPECT_LE(form.frameGeometry().height(), work.height());
        EXPECT_TRUE(work.contains(form.frameGeometry()));
        // Nothing in the settings column is squeezed below the height it asks for: the fields
        // and lists keep room for their text.
        QList<QWidget *> controls;
        for (QComboBox *c : Find<QFrame>(form, "SettingsPanel")->findChildren<QComboBox *>())
            if (c->isVisibleTo(&form))
                controls << c;
        for (TsKdDecimalSpinEdit *e : Find<QFrame>(form, "SettingsPanel")->findChildren<TsKdDecimalSpinEdit *>())
            if (e->isVisibleTo(&form))
                controls << e;
        EXPECT_EQ(controls.size(), 12); // six lists, six number fields (the print size's are hidden)
        for (QWidget *c : controls) {
            EXPECT_GE(c->height(), c->sizeHint().height()) << c->objectName().toStdString();
            EXPECT_GE(c->height(), QFontMetrics(c->font()).height() + 4) << c->objectName().toStdString();
        }
        EXPECT_LE(form.SettingsScroll->geometry().bottom(), Find<QWidget>(form, "ButtonsPanel")->geometry().top());
        form.grab().save(TestPaths::Output(QStringLiteral("form-print-compact.png")));
    }
    DlgPrintFinalization();
    SetExecutableFolder(QString());
}

} // namespace
