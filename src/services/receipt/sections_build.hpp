// Completing a receipt's sections when it is stored: one label per file of this ticket (how the
// file came into the ticket's work) and the grades of the weighty ones. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "services/receipt/receipt_types.hpp"
#include "services/receipt/sections.hpp"

namespace kestrune::services::receipt {

// The base sections of the inputs with `labels` filled (first rule that holds: ticket_named,
// prompt_named, agent_narrated, agent_narrated for an admitted unexplained file, agent_attested,
// then unnarrated or untouched) and `grades` empty.
Sections build_sections(const ReceiptInputs& inputs, const std::vector<std::string>& unexplained);

// `sections` with `grades` replaced by the grades of its files of this ticket.
Sections grade_sections(Sections sections, const ReceiptInputs& inputs, const std::vector<ReceiptFact>& facts);

}  // namespace kestrune::services::receipt
