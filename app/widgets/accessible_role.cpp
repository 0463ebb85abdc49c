/*
 * Overrides the accessible role of single widgets without subclassing them. set_accessible_role
 * stores the role as a dynamic property on the widget; when Qt asks for an accessible interface,
 * role_factory reads it back and builds a RoleAccessible. Widgets without the property are left to
 * Qt's usual handling.
 */
#include "app/widgets/accessible_role.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QVariant>
#include <QWidget>

namespace zemlo {
namespace {

constexpr const char* kRoleProperty = "zemlo_accessible_role";

class RoleAccessible : public QAccessibleWidget {
  public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        // Only an empty name is filled in, so an explicitly set accessible name wins.
        if (t == QAccessible::Name && text.isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) text = label->text();
        }
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (role() == QAccessible::PageTab) {
            state.selectable = true;
            // A widget without the "selected" property yields an invalid variant, which reads as
            // false: an unselected tab.
            state.selected = widget()->property("selected").toBool();
        }
        return state;
    }
};

// Asked for each class of an object, the most derived first: answers at the first one, so the
// role wins over whatever the widget's class would give.
QAccessibleInterface* role_factory(const QString& class_name, QObject* object) {
    if (!object || !object->isWidgetType() ||
        class_name != QLatin1String(object->metaObject()->className())) {
        return nullptr;
    }
    const QVariant role = object->property(kRoleProperty);
    // Returning nullptr lets Qt go on to its other factories.
    if (!role.isValid()) return nullptr;
    return new RoleAccessible(static_cast<QWidget*>(object),
                              static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void set_accessible_role(QWidget* widget, QAccessible::Role role) {
    // The static initialiser runs on the first call only, so the factory is installed once however
    // many widgets get a role.
    static const bool installed = [] {
        QAccessible::installFactory(role_factory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

}  // namespace zemlo
