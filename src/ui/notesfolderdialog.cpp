#include "notesfolderdialog.h"

#include "editing/dialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin {

namespace {

// The list's 类型 column: Qt names a folder "Folder" there, a text its Chinese translation lacks.
class FolderTypeNames : public QFileIconProvider
{
public:
    QString type(const QFileInfo &info) const override
    {
        return info.isDir() ? QStringLiteral("文件夹") : QFileIconProvider::type(info);
    }
};

} // namespace

NotesFolderDialog::NotesFolderDialog(const QString &folder, Dialogs &dialogs, QWidget *parent)
    : QDialog(parent)
    , m_dialogs(dialogs)
    , m_folder(folder)
{
    setObjectName(QStringLiteral("notesFolderDialog"));
    setWindowTitle(QStringLiteral("同步文件夹"));
    auto *layout = new QVBoxLayout(this);
    auto *about = new QLabel(QStringLiteral("每篇文档同时保存为这个文件夹里的一个文件，由同步程序"
                                            "带到其他电脑；那里的改动也会读回来。"),
                             this);
    about->setWordWrap(true);
    layout->addWidget(about);
    m_shown = new QLabel(this);
    m_shown->setObjectName(QStringLiteral("folder"));
    m_shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_shown->setWordWrap(true);
    layout->addWidget(m_shown);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    m_choose = buttons->addButton(QStringLiteral("选择文件夹(&C)…"), QDialogButtonBox::ActionRole);
    m_choose->setObjectName(QStringLiteral("choose"));
    m_stop = buttons->addButton(QStringLiteral("停止同步(&S)"), QDialogButtonBox::ActionRole);
    m_stop->setObjectName(QStringLiteral("stop"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_choose, &QPushButton::clicked, this, [this] {
        const QString chosen = chooseFolder(this, m_folder.isEmpty() ? QDir::homePath() : m_folder);
        if (!chosen.isEmpty()) {
            m_folder = chosen;
            showFolder();
        }
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (!m_dialogs.ask(Dialogs::Question::StopNotesFolder))
            return;
        m_folder.clear();
        accept();
    });
    showFolder();
    m_choose->setFocus();
}

void NotesFolderDialog::showFolder()
{
    m_shown->setText(
        m_folder.isEmpty()
            ? QStringLiteral("现在没有同步文件夹。")
            : QStringLiteral("同步文件夹：%1").arg(QDir::toNativeSeparators(m_folder)));
    m_stop->setEnabled(!m_folder.isEmpty());
}

QString NotesFolderDialog::chooseFolder(QWidget *parent, const QString &start)
{
    // Qt's own dialog rather than the desktop's, so every word in it is ours or Qt's Chinese.
    FolderTypeNames typeNames;
    QFileDialog chooser(parent, QStringLiteral("选择同步文件夹"), start);
    chooser.setObjectName(QStringLiteral("folderChooser"));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围："));
    chooser.setLabelText(QFileDialog::FileName, QStringLiteral("文件夹："));
    chooser.setLabelText(QFileDialog::FileType, QStringLiteral("显示："));
    chooser.setLabelText(QFileDialog::Accept, QStringLiteral("选择"));
    chooser.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    chooser.setNameFilter(QStringLiteral("文件夹"));
    chooser.setIconProvider(&typeNames);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return {};
    return chooser.selectedFiles().constFirst();
}

} // namespace tavrin
