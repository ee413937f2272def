// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/applicationidentity.h"
#include "window/folderchooser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tovix;

namespace {

struct ButtonTexts
{
    QString choose;
    QString cancel;
};

// Opens the real folder chooser, reads its two buttons and closes it.
ButtonTexts chooserButtons()
{
    ButtonTexts seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        seen.choose = box->button(QDialogButtonBox::Open)->text();
        seen.cancel = box->button(QDialogButtonBox::Cancel)->text();
        dialog->reject();
    });
    poll.start(5);
    FolderChooser::choose(nullptr);
    return seen;
}

} // namespace

// Qt's own texts follow the user's language, so that the folder chooser
// matches the window. The translator is process-wide: the untranslated case
// runs first.
class TestQtTranslations : public QObject
{
    Q_OBJECT
private slots:
    void noTranslationLeavesQtsTexts()
    {
        QVERIFY(!ApplicationIdentity::loadQtTranslations(QLocale::c()));
        const ButtonTexts seen = chooserButtons();
        QCOMPARE(seen.choose, QStringLiteral("&Choose"));
        QCOMPARE(seen.cancel, QStringLiteral("Cancel"));
    }

    void japaneseLocaleTranslatesTheChooser()
    {
        // As the program starts: the locale is the user's.
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
        ApplicationIdentity::apply();
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QStringLiteral("キャンセル"));
        const ButtonTexts seen = chooserButtons();
        QCOMPARE(seen.choose, QStringLiteral("選択(&C)"));
        QCOMPARE(seen.cancel, QStringLiteral("キャンセル"));
    }
};

QTEST_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
