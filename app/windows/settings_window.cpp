/*
 * Builds a settings window with two pages over the shared settings record, and stores each change
 * as soon as it is made; there is no apply step. The constructor fills the controls from the
 * record and only then connects their signals. From there a handler updates the record, writes it
 * to the store, passes the value to a service callback where it has one, and ends in saved(). The
 * link association goes the other way round: the operation runs first, and control and record
 * follow its outcome. Callbacks may be left empty, but services_.settings must be set.
 */
#include "app/windows/settings_window.h"

#include <algorithm>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QStackedWidget>

#include "app/windows/association_operations.h"
#include "app/widgets/flat_button.h"
#include "app/widgets/glyph_button.h"
#include "app/widgets/label_name.h"
#include "app/windows/prompter.h"
#include "settings/settings_store.h"
#include "app/widgets/ui_style.h"

namespace zemlo {
namespace {

constexpr int kFontPx = 12;
constexpr int kSectionFontPx = 13;
// The page area lies right of the section column and its border line.
constexpr QRect kPageArea(71, 40, 329, 210);

QString saved_text() { return QString::fromUtf8("设置已保存"); }

// The selected section is white in every state, so it does not react to the mouse. The other one
// takes a light blue when hovered, and pressing adds no further change.
FlatButton::Look section_look(bool selected) {
    FlatButton::Look look = FlatButton::plain();
    look.background = selected ? QColor(Qt::white) : style::panel();
    look.background_hover = selected ? QColor(Qt::white) : QColor(0xea, 0xf1, 0xfc);
    look.background_pressed = look.background_hover;
    look.text = selected ? style::tab_selected() : style::text();
    look.text_hover = style::tab_selected();
    return look;
}

// The text is taken as UTF-8. Right alignment is the default, so that captions of different
// lengths all end next to their controls.
QLabel* make_label(const char* text, const QRect& geometry, QWidget* parent,
                   Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setGeometry(geometry);
    label->setAlignment(align);
    style::set_font_px(label, kFontPx);
    return label;
}

// Selects the item at `value` − 1, or nothing when the value lies outside the list.
void select_value(QComboBox* box, int value) {
    // In a list of five, 5 gives index 4, while 0 and 6 fall outside and leave the box blank.
    const int index = value - 1;
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* owner, SettingsWindowServices services)
    : SmallWindow(owner, QSize(400, 250), QString::fromUtf8("设置"), "btn_close_setting",
                  QRect(353, 0, 46, 29)),
      services_(std::move(services)) {
    setObjectName("settings_window");
    setWindowTitle(QString::fromUtf8("Tarvik下载器设置"));
    // Closing deletes the window, so a pointer kept to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    connect(close_button(), &QAbstractButton::clicked, this, &QWidget::close);

    system_button_ = new FlatButton(QString::fromUtf8("系统设置"), section_look(true), this);
    system_button_->setObjectName("btn_set_system");
    system_button_->setGeometry(0, 40, 70, 35);
    down_button_ = new FlatButton(QString::fromUtf8("下载设置"), section_look(false), this);
    down_button_->setObjectName("btn_set_down");
    down_button_->setGeometry(0, 75, 70, 35);
    for (FlatButton* button : {system_button_, down_button_}) {
        style::set_font_px(button, kSectionFontPx);
        // The buttons can be reached with Tab, but a mouse click does not move the focus to them.
        button->setFocusPolicy(Qt::TabFocus);
    }
    connect(system_button_, &QAbstractButton::clicked, this, [this] { select_section(0); });
    connect(down_button_, &QAbstractButton::clicked, this, [this] { select_section(1); });

    marker_ = new QLabel(this);
    marker_->setObjectName("bq_btn_sel_bg");
    // Same top and height as the first section button, which starts out selected. Made after the
    // buttons, it lies over their left 5 px; select_section moves it.
    marker_->setGeometry(0, 40, 5, 35);
    marker_->setAutoFillBackground(true);
    QPalette marker_palette = marker_->palette();
    marker_palette.setColor(QPalette::Window, style::tab_selected());
    marker_->setPalette(marker_palette);

    border_ = new QLabel(this);
    border_->setObjectName("bq_border");
    // Fills the single column of pixels between the section buttons, which end at x 69, and the
    // page area, which starts at x 71. paintEvent reads the section column's size from this label,
    // so moving it moves the painted panel as well.
    border_->setGeometry(70, 40, 1, 210);
    border_->setAutoFillBackground(true);
    QPalette border_palette = border_->palette();
    border_palette.setColor(QPalette::Window, style::line());
    border_->setPalette(border_palette);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName("选择夹1");
    pages_->setGeometry(kPageArea);

    // Page "system".
    auto* system_page = new QWidget;
    system_page->setObjectName("system");
    magnet_ = new QCheckBox(system_page);
    magnet_->setObjectName("radio_magnet_scheme");
    magnet_->setGeometry(11, 10, 20, 20);
    magnet_->setCursor(Qt::PointingHandCursor);
    auto* magnet_label = make_label("接管磁力链接", QRect(38, 8, 200, 24), system_page,
                                    Qt::AlignLeft | Qt::AlignVCenter);
    magnet_label->setObjectName("bq_magnet_scheme");
    // The label is part of the check button's target.
    magnet_label->installEventFilter(this);
    magnet_label_ = magnet_label;
    name_after_label(magnet_, magnet_label);
    desktop_notify_ = new QCheckBox(system_page);
    desktop_notify_->setObjectName("radio_desktop_notify");
    desktop_notify_->setGeometry(11, 42, 20, 20);
    desktop_notify_->setCursor(Qt::PointingHandCursor);
    desktop_notify_label_ = make_label("下载完成或失败时显示桌面通知", QRect(38, 40, 260, 24),
                                       system_page, Qt::AlignLeft | Qt::AlignVCenter);
    desktop_notify_label_->setObjectName("bq_desktop_notify");
    // As with the label above, eventFilter turns a press here into a click on the check button.
    desktop_notify_label_->installEventFilter(this);
    name_after_label(desktop_notify_, desktop_notify_label_);
    // The first page added gets index 0, the number select_section uses for it; the order of the
    // two addWidget calls must match the section numbers.
    pages_->addWidget(system_page);

    // Page "down".
    auto* down_page = new QWidget;
    down_page->setObjectName("down");
    QLabel* max_down_label = make_label("同时下载任务数：", QRect(4, 37, 116, 22), down_page);
    max_down_ = new QComboBox(down_page);
    name_after_label(max_down_, max_down_label);
    max_down_->setObjectName("select_max_down_num");
    max_down_->setGeometry(126, 37, 80, 22);
    // 1 to 5: the default of 5 is shown as the value in force.
    max_down_->addItems({"1", "2", "3", "4", "5"});
    QLabel* retry_label = make_label("出错重试次数：", QRect(4, 69, 116, 22), down_page);
    retry_ = new QComboBox(down_page);
    name_after_label(retry_, retry_label);
    retry_->setObjectName("select_retry_num");
    retry_->setGeometry(126, 69, 80, 22);
    // The items have to run from 1 without gaps: select_value and the change handlers convert
    // between value and index by adding or taking away one and never read the item's text.
    retry_->addItems({"1", "2", "3"});
    QLabel* save_dir_label = make_label("默认保存位置：", QRect(4, 98, 116, 23), down_page);
    save_dir_ = new QLineEdit(down_page);
    name_after_label(save_dir_, save_dir_label);
    save_dir_->setObjectName("input_save_dir");
    save_dir_->setGeometry(124, 98, 172, 23);
    // Only the picker changes the default folder; a typed text would never be saved.
    save_dir_->setReadOnly(true);
    auto* select_dir = new GlyphButton(Glyph::kFolder, GlyphButton::on_light(), down_page);
    select_dir->setObjectName("btn_select_dir");
    // The picture fills the middle of its 30 px, so the page edge takes none of it.
    select_dir->setGeometry(304, 94, 30, 30);
    select_dir->set_glyph_share(0.7);
    select_dir->set_words(QString::fromUtf8("选择保存目录"));
    select_dir_ = select_dir;
    QLabel* speed_limit_label = make_label("下载限速：", QRect(4, 130, 116, 22), down_page);
    speed_limit_ = new QSpinBox(down_page);
    name_after_label(speed_limit_, speed_limit_label);
    speed_limit_->setObjectName("input_speed_limit");
    speed_limit_->setGeometry(126, 130, 120, 22);
    speed_limit_->setRange(0, 1000000);
    speed_limit_->setSingleStep(100);
    speed_limit_->setSuffix(QStringLiteral(" KiB/s"));
    // Qt shows this text in place of the minimum, so 0 reads "不限" without the suffix. It depends
    // on the range starting at 0.
    speed_limit_->setSpecialValueText(QString::fromUtf8("不限"));
    // The value is taken when typing ends (Enter, leaving the field) or an arrow is used.
    speed_limit_->setKeyboardTracking(false);
    // The casts give the list one element type; the four pointer types differ, and without them it
    // would not compile.
    for (QWidget* w : {static_cast<QWidget*>(max_down_), static_cast<QWidget*>(retry_),
                       static_cast<QWidget*>(save_dir_), static_cast<QWidget*>(speed_limit_)}) {
        style::set_font_px(w, kFontPx);
    }
    pages_->addWidget(down_page);

    // Creation steps: shadow and the private face, then the values, then the scale.
    style::use_private_face(title());
    style::use_private_face(system_button_);
    style::use_private_face(down_button_);

    // The values go in before the signals are connected. The other way round, filling the controls
    // would run the change handlers, which save the settings and show a notice.
    const Settings& record = services_.settings->record();
    magnet_->setChecked(record.system.is_union_magnet);
    desktop_notify_->setChecked(record.system.desktop_notify);
    // Without association operations the check button still shows the kept value but cannot be
    // changed.
    if (!services_.association) {
        magnet_->setEnabled(false);
        magnet_label->setEnabled(false);
    }
    select_value(max_down_, record.down.max_down_num);
    select_value(retry_, record.down.retry_num);
    speed_limit_->setValue(record.down.speed_limit);
    save_dir_->setText(QString::fromStdString(record.down.save_path));
    // Shows the beginning of a long path instead of its end.
    save_dir_->setCursorPosition(0);

    connect(max_down_, &QComboBox::currentIndexChanged, this, &SettingsWindow::on_max_down_changed);
    connect(retry_, &QComboBox::currentIndexChanged, this, &SettingsWindow::on_retry_changed);
    connect(speed_limit_, &QSpinBox::valueChanged, this, &SettingsWindow::on_speed_limit_changed);
    connect(select_dir, &QAbstractButton::clicked, this, &SettingsWindow::on_select_dir);
    // clicked comes from the user or from click(), not from setChecked. That is why
    // on_magnet_clicked can correct the check button without being called again.
    connect(magnet_, &QCheckBox::clicked, this, &SettingsWindow::on_magnet_clicked);
    connect(desktop_notify_, &QCheckBox::clicked, this, &SettingsWindow::on_desktop_notify_clicked);

    // Left to the end, when all the children exist and hold their values.
    finish(services_.percent);
}

void SettingsWindow::select_section(int section) {
    // Choosing the section already shown does nothing, and a number other than 0 or 1 is ignored.
    if (section == section_ || (section != 0 && section != 1)) return;
    FlatButton* selected = section == 0 ? system_button_ : down_button_;
    FlatButton* other = section == 0 ? down_button_ : system_button_;
    selected->set_look(section_look(true));
    other->set_look(section_look(false));
    // Only the height changes. It is read from the button itself, so it is right at any scale.
    marker_->move(marker_->x(), selected->y());
    pages_->setCurrentIndex(section);
    section_ = section;
}

void SettingsWindow::on_max_down_changed(int index) {
    // An index of -1 means that no item is selected; going on would store 0.
    if (index < 0) return;
    // Index 2 is the item "3", so 3 is stored. The record is changed before the callback, so code
    // that the callback runs already finds the new number there.
    services_.settings->record().down.max_down_num = index + 1;
    if (services_.set_max_running) services_.set_max_running(index + 1);
    services_.settings->save_all_settings();
    saved();
}

void SettingsWindow::on_retry_changed(int index) {
    if (index < 0) return;
    // Same conversion as for the number of tasks, but no callback is told: the count goes into the
    // record and the store only.
    services_.settings->record().down.retry_num = index + 1;
    services_.settings->save_all_settings();
    saved();
}

void SettingsWindow::on_select_dir() {
    if (!services_.pick_folder) return;
    // The picker is given the folder kept now as its starting value and this window as its owner.
    const QString path = services_.pick_folder(
        QString::fromUtf8("选择保存目录"),
        QString::fromStdString(services_.settings->record().down.save_path), this);
    // An empty path means nothing was chosen; field, record and store stay as they were.
    if (path.isEmpty()) return;
    save_dir_->setText(path);
    save_dir_->setCursorPosition(0);
    const std::string text = path.toStdString();
    services_.settings->record().down.save_path = text;
    services_.settings->write_setting("down", "save_path", text);
    services_.settings->save_all_settings();
    saved();
}

// Qt has already toggled the check button when this runs, so `checked` is the state the user asks
// for, not yet the state of the association. Each way out must leave the button showing what
// holds.
void SettingsWindow::on_magnet_clicked(bool checked) {
    if (!services_.association) return;
    Settings& record = services_.settings->record();
    if (checked) {
        // The button shows what the association really is afterwards: a "set" that did not
        // take (a blocked write) leaves it unchecked and says so.
        const bool associated = services_.association->set_association();
        magnet_->setChecked(associated);
        // A failed attempt is saved too, as false, so the record does not claim an association
        // that was not made.
        record.system.is_union_magnet = associated;
        services_.settings->save_all_settings();
        if (!associated) {
            if (services_.notice) {
                services_.notice(QString::fromUtf8("关联失败！可能有杀毒软件拦截，请关掉并重试！"),
                                 true);
            }
            // Leaves before saved(), or the failure notice would be followed by "设置已保存".
            return;
        }
        saved();
        return;
    }
    // Without a prompter nobody can be asked, which counts as a no: the association is kept.
    const bool sure =
        services_.prompter &&
        services_.prompter->confirm(
            this, default_caption(),
            QString::fromUtf8("取消关联之后您将无法从浏览器直接点击链接调起Zemlo！确认取消吗？"));
    if (!sure) {
        // The click has already cleared the check button, so a refusal has to set it again.
        // Nothing was written yet, so there is nothing else to undo.
        magnet_->setChecked(true);
        return;
    }
    services_.association->remove_association();
    record.system.alerted_union_magnet = true;
    // The check button was cleared by the click itself, so this stores false.
    record.system.is_union_magnet = magnet_->isChecked();
    services_.settings->save_all_settings();
    saved();
}

void SettingsWindow::on_desktop_notify_clicked(bool checked) {
    services_.settings->record().system.desktop_notify = checked;
    // Writes this one key as "1" or "0" instead of saving the whole record.
    services_.settings->write_setting("system", "desktop_notify", checked ? "1" : "0");
    saved();
}

void SettingsWindow::on_speed_limit_changed(int kib_per_second) {
    // The field's range already begins at 0; this holds the same lower bound for the record and
    // the callback, so -5 would be kept as 0.
    const int value = std::max(0, kib_per_second);
    services_.settings->record().down.speed_limit = value;
    services_.settings->write_setting("down", "speed_limit", std::to_string(value));
    // Called after the record and the store have the value, with the same bounded number, so all
    // three agree.
    if (services_.set_speed_limit) services_.set_speed_limit(value);
    saved();
}

void SettingsWindow::saved() {
    // The second argument is false here and true for the failed association, which lets the
    // receiver tell a plain notice from a failure.
    if (services_.notice) services_.notice(saved_text(), false);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    // A click on the label "接管磁力链接" is a click on its check button.
    if (watched == magnet_label_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // click() toggles the button and emits clicked, so on_magnet_clicked runs just as for a
        // click on the button itself.
        if (magnet_->isEnabled()) magnet_->click();
        // The press is used up here even when the check button is disabled; other buttons and
        // event types go on to SmallWindow.
        return true;
    }
    if (watched == desktop_notify_label_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        desktop_notify_->click();
        return true;
    }
    return SmallWindow::eventFilter(watched, event);
}

// The inner block ends its painter before SmallWindow paints, because a widget can have only one
// active painter at a time. The order also keeps the panel beneath whatever the base class draws.
void SettingsWindow::paintEvent(QPaintEvent* event) {
    {
        // The section column.
        QPainter painter(this);
        // At 100 percent this is x 0 to 69 and y 40 to 249 of the 400 by 250 window. Taken from
        // the border label, it stays in line with it at other scales.
        painter.fillRect(QRect(0, border_->y(), border_->x(), height() - border_->y()),
                         style::panel());
    }
    SmallWindow::paintEvent(event);
}

}  // namespace zemlo
