// Scoped resolution: which nodes apply to an asked scope, and in which list and order.
#include "services/context/context_resolve.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::context {
namespace {

// The tests tell nodes apart by id, so the id is chosen to say what the node stands for.
// scope_level and scope_name are the two fields the grouping decides on.
ContextNode scoped_node(std::string id, std::string type, std::string level, std::string scope_name, bool active = true) {
    ContextNode node;
    node.id = std::move(id);
    node.project_id = "P";
    // Copied from the node, because the parameter has been moved from by this point.
    node.name = node.id;
    node.type = std::move(type);
    node.scope_level = std::move(level);
    node.scope_name = std::move(scope_name);
    node.content = "text";
    node.active = active;
    return node;
}

std::vector<std::string> ids_of(const std::vector<ContextNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node.id);
    return out;
}

// Active project nodes apply to any scope, even when they carry a scope name. The inactive one is
// in none of the results.
TEST(ContextResolveGrouping, WhichScopesApply) {
    const std::vector<ContextNode> nodes = {
        scoped_node("project", "rule", "project", ""),
        scoped_node("project-named", "rule", "project", "elsewhere"),
        scoped_node("project-off", "rule", "project", "", false),
        scoped_node("billing", "rule", "domain", "billing"),
        scoped_node("Billing", "rule", "domain", "Billing"),
        scoped_node("bill", "rule", "domain", "bill"),
        scoped_node("billing-invoices", "rule", "feature", "billing-invoices"),
        scoped_node("billing-inv", "rule", "feature", "billing-inv"),
        scoped_node("billing-invoices-pdf", "rule", "feature", "billing-invoices-pdf"),
        scoped_node("billing-invoices-pdf-export", "rule", "feature", "billing-invoices-pdf-export"),
        scoped_node("unnamed-domain", "rule", "domain", ""),
    };
    struct Case {
        std::string scope;
        std::vector<std::string> rules;
    };
    // Names are matched by whole parts between dashes, with their case. For "billing-invoices-pdf"
    // the domain is the part before the first dash, "billing", and the features are that scope and
    // its shorter form "billing-invoices". "billing-inv" stops inside a part and
    // "billing-invoices-pdf-export" is longer than the scope, so neither applies. For "" and "-x"
    // the first part is empty, which matches the unnamed domain.
    const Case cases[] = {
        {"billing", {"project", "project-named", "billing"}},
        {"billing-invoices", {"project", "project-named", "billing", "billing-invoices"}},
        {"billing-invoices-pdf", {"project", "project-named", "billing", "billing-invoices", "billing-invoices-pdf"}},
        {"", {"project", "project-named", "unnamed-domain"}},
        {"-x", {"project", "project-named", "unnamed-domain"}},
        {"Billing-x", {"project", "project-named", "Billing"}},
        {"other", {"project", "project-named"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids_of(group_nodes_for_scope(nodes, c.scope).rules), c.rules) << "scope '" << c.scope << "'";
    }
}

TEST(ContextResolveGrouping, ListsByTypeInTheOrderGiven) {
    // The types are interleaved so that each list must keep the input order by itself. "x1" has a
    // type without a list and "s2" is inactive, so both must vanish.
    const std::vector<ContextNode> nodes = {
        scoped_node("r1", "rule", "project", ""),   scoped_node("s1", "spec", "domain", "api"),
        scoped_node("t1", "standard", "project", ""), scoped_node("x1", "note", "project", ""),
        scoped_node("r2", "rule", "domain", "api"), scoped_node("s2", "spec", "project", "", false),
    };
    const ScopedContext grouped = group_nodes_for_scope(nodes, "api");
    EXPECT_EQ(ids_of(grouped.rules), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(ids_of(grouped.specs), (std::vector<std::string>{"s1"}));
    EXPECT_EQ(ids_of(grouped.standards), (std::vector<std::string>{"t1"}));
    // Stops the test before front() is called on an empty list, which would be undefined.
    ASSERT_EQ(grouped.rules.size(), 2u);
    EXPECT_EQ(grouped.rules.front(), nodes.front()) << "nodes are kept whole";
}

}  // namespace
}  // namespace kestrune::services::context
