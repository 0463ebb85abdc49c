/*
 * Lets the user settle one folder for a batch of downloads, then starts the batch by running a
 * script in the page. The settings record fills the path field each time the window is shown, and
 * picking or typing a folder changes that field alone. start_batch carries the field back: it
 * stores the path, sees to the folder and then calls the page. The settings pointer must be set,
 * while the picker, the prompter and the script runner may be left empty.
 */
#include "app/windows/batch_download_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include <filesystem>
#include <system_error>

#include "app/widgets/flat_button.h"
#include "app/widgets/glyph_button.h"
#include "app/widgets/label_name.h"
#include "app/windows/prompter.h"
#include "settings/settings_store.h"
#include "app/widgets/ui_style.h"

namespace zemlo {
namespace {

constexpr int kFontPx = 13;
constexpr int kButtonFontPx = 15;

// A small white picture in the bar.
class BarIcon : public QWidget {
  public:
    BarIcon(Glyph glyph, QWidget* parent) : QWidget(parent), glyph_(glyph) {
        // Mouse events pass to the bar beneath, so a press on the picture counts as a press on the
        // bar.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint_glyph(painter, glyph_, QRectF(rect()), Qt::white);
    }

  private:
    Glyph glyph_;
};

}  // namespace

// The parameter is already moved from when the body runs, so the body reads services_. finish is
// called once all controls exist, and the window stays hidden until show_batch_download_window.
BatchDownloadWindow::BatchDownloadWindow(QWidget* owner, BatchDownloadServices services)
    : SmallWindow(owner, QSize(380, 150), QString::fromUtf8("批量下载"), "关闭1",
                  QRect(330, 0, 46, 29)),
      services_(std::move(services)) {
    setObjectName("batch_download_window");
    setWindowTitle(QString::fromUtf8("下载设置"));
    // Closing the window gives up this batch: the page is not told to start.
    connect(close_button(), &QAbstractButton::clicked, this, &QWidget::hide);
    close_button()->setAccessibleDescription(QString::fromUtf8("放弃这批下载"));

    auto* icon = new BarIcon(Glyph::kDownload, bar());
    icon->setObjectName("bar_icon");
    icon->setGeometry(7, 7, 25, 25);
    title()->move(40, 8);

    folder_label_ = new QLabel(QString::fromUtf8("保存位置："), this);
    folder_label_->setObjectName("标签3");
    folder_label_->setGeometry(24, 56, 80, 28);
    folder_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    style::set_font_px(folder_label_, kFontPx);

    save_dir_ = new QLineEdit(this);
    save_dir_->setObjectName("input_save_dir");
    save_dir_->setGeometry(104, 56, 224, 28);
    style::set_font_px(save_dir_, kFontPx);
    name_after_label(save_dir_, folder_label_);

    auto* select_dir = new GlyphButton(Glyph::kFolder, GlyphButton::on_light(), this);
    select_dir->setObjectName("btn_select_dir");
    select_dir->setGeometry(331, 55, 30, 30);
    select_dir->set_glyph_share(0.7);
    select_dir->set_words(QString::fromUtf8("选择保存目录"));
    select_dir_ = select_dir;
    connect(select_dir, &QAbstractButton::clicked, this, &BatchDownloadWindow::on_select_dir);

    start_ = new FlatButton(QString::fromUtf8("开始下载"), FlatButton::primary(), this);
    start_->setObjectName("btn_start_batch_download");
    start_->setGeometry(20, 101, 340, 35);
    style::set_font_px(start_, kButtonFontPx);
    connect(start_, &QAbstractButton::clicked, this, &BatchDownloadWindow::start_batch);
    set_default_button(start_);

    style::use_private_face(title());
    style::use_private_face(folder_label_);
    style::use_private_face(start_);

    finish(services_.percent);
    hide();
}

void BatchDownloadWindow::show_batch_download_window() {
    // Reading the record on each show drops a path left in the field by a batch that was given up.
    save_dir_->setText(QString::fromStdString(services_.settings->record().down.save_path));
    // setText leaves the cursor at the end; at 0, a path longer than the field shows its
    // beginning.
    save_dir_->setCursorPosition(0);
    show_centred();
    start_->setFocus();
}

void BatchDownloadWindow::on_select_dir() {
    if (!services_.pick_folder) return;
    // The picker is given the stored folder, even when the field already holds another one.
    const QString path = services_.pick_folder(
        QString::fromUtf8("选择保存目录"),
        QString::fromStdString(services_.settings->record().down.save_path), this);
    // Not saved yet: only "开始下载" stores the folder.
    if (!path.isEmpty()) save_dir_->setText(path);
}

void BatchDownloadWindow::start_batch() {
    const QString folder = save_dir_->text();
    // An empty path leaves the window open and stores nothing. The call to text.back() below also
    // relies on this check.
    if (folder.isEmpty()) {
        if (services_.prompter) {
            services_.prompter->inform(this, QString::fromUtf8("保存路径不能为空！"));
        }
        return;
    }
    const std::string text = folder.toStdString();
    services_.settings->write_setting("down", "save_path", text);
    // The next show and the picker read the record, so it must hold the new path too.
    services_.settings->record().down.save_path = text;
    std::error_code ec;
    // The path ends in a slash either way: /data/films becomes /data/films/, and /data/films/
    // stays as it is. The setting keeps the text as entered.
    std::filesystem::path path(text.back() == '/' ? text : text + "/");
    // With ec these calls report errors without throwing. A failed check counts as "no directory"
    // and leads to the attempt to create it, missing parents included.
    if (!std::filesystem::is_directory(path, ec)) {
        // A folder that cannot be created stays in the settings; the downloads into it fail
        // in the download manager.
        std::filesystem::create_directories(path, ec);
    }
    // Runs after the path is stored, so downloads the page then requests can already use the new
    // setting.
    if (services_.run_page_script) {
        services_.run_page_script("videder.start_pc_batch_download()");
    }
    hide();
}

}  // namespace zemlo
