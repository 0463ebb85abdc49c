// Fakes for the shell's collaborators: message boxes that answer as told and record what they
// were shown, association operations that record their calls, an exit request that counts.
#pragma once

#include <QString>
#include <QStringList>

#include "app/windows/association_operations.h"
#include "app/program_exit.h"
#include "app/windows/prompter.h"
#include "settings/settings_store.h"

namespace zemlo::test {

class FakePrompter : public Prompter {
  public:
    bool answer = true;
    QStringList shown;
    QStringList captions;

    void inform(QWidget*, const QString& text) override { shown << text; }
    bool confirm(QWidget*, const QString& caption, const QString& text) override {
        captions << caption;
        shown << text;
        return answer;
    }
};

class CountingExit : public ProgramExit {
  public:
    int requests = 0;
    void request_exit() override { ++requests; }
};

// Acts on the settings record as the association operations do; `works` decides whether a
// "set" takes.
class FakeAssociation : public AssociationOperations {
  public:
    explicit FakeAssociation(SettingsStore& settings) : settings_(settings) {}

    bool works = true;
    QStringList calls;

    bool query_association() override {
        calls << "get";
        return works;
    }
    bool set_association() override {
        calls << "set";
        Settings& record = settings_.record();
        record.system.alerted_union_magnet = false;
        record.system.is_union_magnet = query_association();
        settings_.save_all_settings();
        return record.system.is_union_magnet;
    }
    void remove_association() override {
        calls << "del";
        settings_.record().system.alerted_union_magnet = true;
        settings_.save_all_settings();
    }

  private:
    SettingsStore& settings_;
};

}  // namespace zemlo::test
