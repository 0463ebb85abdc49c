// The operations on the `magnet:` association that the settings window needs. They run the
// registration program `linkward` and wait for it; the magnet-link integration implements
// them.
//
// Thread: the settings window calls them on the UI thread; an implementation keeps the window
// responsive while it waits.
#pragma once

namespace zemlo {

class AssociationOperations {
  public:
    virtual ~AssociationOperations() = default;

    // Asks `linkward` whether the association points at this installation ("get").
    virtual bool query_association() = 0;

    // Sets the association ("set"), then queries it. Afterwards the settings record holds
    // alerted_union_magnet = false and is_union_magnet = the queried state, saved; returns
    // that state, so false means the association could not be made.
    virtual bool set_association() = 0;

    // Removes the association ("del"). Afterwards the settings record holds
    // alerted_union_magnet = true, saved.
    virtual void remove_association() = 0;
};

}  // namespace zemlo
