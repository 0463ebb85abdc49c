/*
 * Builds the notice from an UpdateOffer and carries out its one action, opening the page and
 * quitting. load_update_notice() creates the window only for an available offer, and the
 * constructor lays out the children before calling finish(). The window lives on the heap and
 * deletes itself on closing, so the returned pointer must not be used after that.
 */
#include "app/windows/update_notice.h"

#include <QLabel>

#include "app/widgets/flat_button.h"
#include "app/widgets/glyph_button.h"
#include "app/widgets/ui_style.h"

namespace zemlo {
namespace {

constexpr int kFontPx = 13;
constexpr int kButtonFontPx = 14;

}  // namespace

UpdateNotice::UpdateNotice(QWidget* owner, const UpdateOffer& offer, UpdateNoticeServices services)
    : SmallWindow(owner, QSize(400, 250), QString::fromUtf8("新版本"), "关闭1",
                  QRect(350, 0, 46, 29)),
      services_(std::move(services)),
      page_url_(QString::fromStdString(offer.page_url)) {
    setObjectName("update_notice");
    setAttribute(Qt::WA_DeleteOnClose);
    connect(close_button(), &QAbstractButton::clicked, this, &QWidget::close);

    notes_label_ = new QLabel(QString::fromUtf8("新版特性:"), this);
    notes_label_->setObjectName("标签2");
    notes_label_->setGeometry(4, 39, 65, 24);
    notes_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    notes_label_->setAttribute(Qt::WA_TranslucentBackground);
    style::set_font_px(notes_label_, kFontPx);

    notes_ = new QLabel(this);
    notes_->setObjectName("bq_notice");
    notes_->setGeometry(73, 42, 296, 152);
    // The notes come from the service: shown as plain text, never as markup.
    notes_->setTextFormat(Qt::PlainText);
    notes_->setText(QString::fromStdString(offer.notice));
    notes_->setWordWrap(true);
    notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notes_->setContentsMargins(0, 3, 0, 0);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = notes_->palette();
    palette.setColor(QPalette::WindowText, style::text());
    notes_->setPalette(palette);
    style::set_font_px(notes_, kFontPx);

    update_ = new FlatButton(QString::fromUtf8("立即更新"), FlatButton::primary(), this);
    update_->setObjectName("btn_update");
    // Centred in the 400 px wide window: (400 - 80) / 2 = 160.
    update_->setGeometry(160, 204, 80, 32);
    style::set_font_px(update_, kButtonFontPx);
    connect(update_, &QAbstractButton::clicked, this, &UpdateNotice::update_now);
    set_default_button(update_);

    style::use_private_face(title());
    style::use_private_face(notes_label_);
    style::use_private_face(update_);
    // Reads the member, because the services parameter was already moved from in the initialiser
    // list.
    finish(services_.percent);
}

void UpdateNotice::update_now() {
    // An address that is not a web address is skipped, but the program still quits. The callback
    // is tested because calling an empty std::function throws.
    if (is_web_address(page_url_.toStdString()) && services_.open_url) {
        services_.open_url(page_url_);
    }
    // Comes after open_url, so the address is handed over before the program ends. Without a quit
    // callback the notice stays open, as nothing here closes it.
    if (services_.quit) services_.quit();
}

UpdateNotice* load_update_notice(QWidget* owner, const UpdateOffer& offer,
                                 UpdateNoticeServices services) {
    if (!offer.available) return nullptr;
    auto* notice = new UpdateNotice(owner, offer, std::move(services));
    notice->show_centred();
    return notice;
}

}  // namespace zemlo
