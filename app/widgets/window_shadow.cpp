/*
 * Draws a soft shadow in a separate translucent window lying behind a target window. attach_shadow
 * creates it only where the platform can show one; from then on the event filter on the target
 * calls follow, which hides the shadow or fits it around the target's frame. follow renders the
 * picture again only when its size in device pixels changes, and paintEvent just copies it.
 */
#include "app/widgets/window_shadow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "shell/ui_scale.h"

namespace zemlo {
namespace {

constexpr double kCornerRadius = 4.0;

// The screen number of the display name ("host:display.screen"), 0 when it names none.
int x11_screen_number() {
    const char* display = std::getenv("DISPLAY");
    if (!display) return 0;
    const std::string name(display);
    const auto colon = name.rfind(':');
    // The search starts at the last colon so that dots in the host name are passed over: "a.b:0.1"
    // gives 1, and "a.b:0" gives 0.
    const auto dot = name.find('.', colon == std::string::npos ? 0 : colon);
    if (dot == std::string::npos) return 0;
    return std::atoi(name.c_str() + dot + 1);
}

// A compositing manager announces itself by owning the selection _NET_WM_CM_Sn of its screen n, so
// an owner means compositing is on. Both requests wait for the server's reply, and a failed one
// counts as no compositing.
bool x11_compositing_active(xcb_connection_t* connection) {
    const std::string atom_name = "_NET_WM_CM_S" + std::to_string(x11_screen_number());
    xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(atom_name.size()), atom_name.c_str());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    // The caller owns xcb replies and releases them with free.
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) return false;
    const bool active = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return active;
}

}  // namespace

bool shadows_supported() {
    // A Wayland client cannot place one top-level window beside another; only X11 with a
    // compositing manager can show a free-standing translucent shadow.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return false;
    return x11_compositing_active(x11->connection());
}

WindowShadow::WindowShadow(QWidget* target, const QColor& colour, int size)
    : QWidget(target, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      target_(target),
      colour_(colour),
      size_(size) {
    setObjectName("window_shadow");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // A window of its own, owned by the target (destroyed with it, kept above it).
    target->installEventFilter(this);
    // The target may already be visible, in which case no Show event would come to place the
    // shadow.
    follow();
}

QImage WindowShadow::render(const QSize& outer, const QColor& colour, int size) {
    QImage image(outer, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The rings need an inner area left over: with size 5, an outer width of 10 or less yields a
    // fully transparent picture.
    if (size <= 0 || outer.width() <= 2 * size || outer.height() <= 2 * size) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything outside the inner rectangle may be painted.
    QPainterPath clip;
    clip.addRect(QRectF(0, 0, outer.width(), outer.height()));
    QPainterPath inner;
    inner.addRect(QRectF(size, size, outer.width() - 2.0 * size, outer.height() - 2.0 * size));
    // The clip keeps the target's own area transparent, even where a ring's rounded corner reaches
    // into it.
    painter.setClipPath(clip.subtracted(inner));
    painter.setBrush(Qt::NoBrush);
    for (int i = 1; i <= size; ++i) {
        QColor ring = colour;
        ring.setAlpha(std::min(255, ui::shadow_ring_alpha(i, size)));
        painter.setPen(QPen(ring, 1.0));
        // A one-pixel pen on the half-pixel grid covers exactly the pixels i − 1 in.
        const double in = i - 1 + 0.5;
        // Ring 1 is the outermost: for an outer width of 110 it starts at 0.5 and is 109 wide,
        // while ring 5 starts at 4.5 and is 101 wide.
        painter.drawRoundedRect(QRectF(in, in, outer.width() - 2 * in, outer.height() - 2 * in),
                                kCornerRadius, kCornerRadius);
    }
    return image;
}

void WindowShadow::follow() {
    if (!target_) return;
    const bool hidden = !target_->isVisible() || target_->isMinimized() || target_->isMaximized() ||
                        target_->isFullScreen();
    if (hidden) {
        hide();
        return;
    }
    const QRect frame = target_->frameGeometry();
    const QRect outer = frame.adjusted(-size_, -size_, size_, size_);
    if (geometry() != outer) setGeometry(outer);
    // The picture is kept in device pixels: an outer size of 110 × 60 at ratio 2 needs 220 × 120,
    // with the shadow's size doubled as well. Setting the ratio on the image makes it draw at 110
    // × 60 again.
    if (picture_.size() != outer.size() * devicePixelRatioF()) {
        const qreal dpr = devicePixelRatioF();
        picture_ = render(outer.size() * dpr, colour_, static_cast<int>(size_ * dpr));
        picture_.setDevicePixelRatio(dpr);
    }
    if (!isVisible()) show();
    update();
}

bool WindowShadow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::WindowStateChange:
                follow();
                // The event is only observed and still reaches the target.
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WindowShadow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Source mode replaces the old pixels together with their alpha, so repeated paints do not
    // build up a darker shadow.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, picture_);
}

WindowShadow* attach_shadow(QWidget* window, const QColor& colour, int size) {
    if (!window) return nullptr;
    // A second call returns the first shadow and ignores the new colour and size.
    if (auto* existing = window->findChild<WindowShadow*>(QString(), Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    // Callers get null here and the window simply goes without a shadow.
    if (!shadows_supported()) return nullptr;
    return new WindowShadow(window, colour, size);
}

}  // namespace zemlo
