// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/plan/planrecorder.h"
#include "scan/record/movejournal.h"
#include "scan/run/scanengine.h"
#include "window/eventpump.h"
#include "window/messageboxhost.h"
#include "window/reviewnotification.h"
#include "window/settingsstore.h"
#include "window/taskbarprogress.h"

#include <QWidget>

#include <memory>

class QLabel;
class QAction;
class QLineEdit;
class QPushButton;

namespace tovix {

class CanvasWidget;
class DeferredDisplay;
class ExactMatchSwitch;
class LevelScrollBar;
class NameLabel;

// The program's only window: two canvases with the names of their files, the
// folder field, the exact-match switch, three strictness scroll bars with
// read-outs, and Start, Stop and End. It hosts the engine: a whole run happens
// inside CmdStart_Click, and the window handles its events during a run only
// when the engine yields. Controls carry their names as object names.
class Form1 : public QWidget, private MessageBoxHost
{
    Q_OBJECT
public:
    // The settings are read here, as the window loads, and written when it
    // closes; tests hand in a store in a temporary folder.
    explicit Form1(const SettingsStore &store = SettingsStore(), QWidget *parent = nullptr);
    ~Form1() override;

    // A folder handed in from outside (the command line, a drop): shown in
    // the field as a hand-over does, and stored at the close as usual.
    void takeFolder(const QString &folder);

protected:
    // A close during a run is refused and only asks the run to stop.
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // A folder dropped onto the idle window fills the field.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // The idle window's menu: the review of the folder in the field, and the
    // choice of picture formats.
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void createControls();
    void connectHandlers();
    void connectKeyboard();
    void createReviewAction();
    void createFormatsAction();
    void openReview(const QByteArray &folder);
    void createPlanFirstAction();
    void openPlan(const PlanRecorder &recorder);
    void fitFontToBoxes();
    void nameControlsForScreenReaders();

    void Form_Load();
    void Form_QueryUnload(qint16 &Cancel, int UnloadMode);
    void Form_Unload(qint16 &Cancel);
    void CmdStart_Click();
    void CmdStop_Click();
    void CmdEnd_Click();
    void CmdPath_Click();
    void ChkItti_Click();
    void ScrIro_Change();
    void ScrSeido_Change();
    void ScrHantei_Change();
    void ShowLevels();
    QString BrowseFolder();

    void openRunBracket();
    void closeRunBracket();
    void setToleranceControlsEnabled(bool enabled);

    // ScanHost: what the engine sees of the window.
    QByteArray folderPath() const override;
    void showTrimmedFolder(const QByteArray &folder) override;
    void setSlotCaption(int slot, const QString &name) override;
    void showCanvas(int slot, const QImage &canvas) override;
    void yieldToEvents() override;
    void showMessage(const QString &text) override;
    void showErrorMessage(const QString &text) override;
    CompareSettings compareSettings() const override;
    PictureFormats pictureFormats() const override;
    bool stopRequested() const override;

    // The run flags: false 0, true -1; any non-zero value counts as true.
    qint16 StopApp = 0;
    qint16 DoApp = 0;
    // Holds DupCount and ErrCount, the holders and the canvases.
    ScanEngine m_engine;
    // Every run that moves something, on record in Tovix_Temp.
    MoveJournal m_journal;
    SettingsStore m_store;
    EventPump m_pump;
    std::unique_ptr<DeferredDisplay> m_display;
    TaskbarProgress m_taskbar;
    // After a run that moved something, once its summary is dismissed.
    ReviewNotification m_notification;
    QAction *m_reviewAction = nullptr;
    // 「PNG・WebP・TIFF・HEIC も調べる」: the next run lists and decodes every format.
    QAction *m_formatsAction = nullptr;
    // 確認してから移動する: 開始 makes a dry run and shows its plan.
    QAction *m_planFirstAction = nullptr;

    CanvasWidget *Pic1Main = nullptr;
    CanvasWidget *Pic2Main = nullptr;
    NameLabel *Label4 = nullptr;
    NameLabel *Label5 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *Text1 = nullptr;
    QPushButton *CmdPath = nullptr;
    ExactMatchSwitch *ChkItti = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label7 = nullptr;
    LevelScrollBar *ScrIro = nullptr;
    QPushButton *CmdStart = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label8 = nullptr;
    LevelScrollBar *ScrHantei = nullptr;
    QPushButton *CmdStop = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label9 = nullptr;
    QPushButton *CmdEnd = nullptr;
    LevelScrollBar *ScrSeido = nullptr;
};

} // namespace tovix
