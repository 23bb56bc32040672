/*
 * Walks the parts in order while growing one set of bound names, seeded from the caller, and cuts
 * a part at the first bound node on its chain. keep_whole decides which parts are left alone; the
 * others become one or two plain parts built from copies. Each emitted part adds its names to the
 * set before the next part is examined, so the order of the parts decides where later ones are
 * cut.
 */
#include "cypher/planner/split.h"

#include "cypher/planner/names.h"

namespace pelmanor {

namespace {

PatternDirection reversed(PatternDirection d) {
    switch (d) {
        case PatternDirection::Outgoing: return PatternDirection::Incoming;
        case PatternDirection::Incoming: return PatternDirection::Outgoing;
        case PatternDirection::Both: return PatternDirection::Both;
    }
    return d;
}

PatternPart plain_part(NodePattern start) {
    PatternPart p;
    p.element.node = std::move(start);
    p.path_mode = PathMode::Trail;
    return p;
}

void add_part_variables(const PatternPart& part, NameSet& local) {
    if (part.element.node.variable) local.insert(*part.element.node.variable);
    for (const PatternChain& hop : part.element.chain) {
        if (hop.rel.variable) local.insert(*hop.rel.variable);
        if (hop.node.variable) local.insert(*hop.node.variable);
    }
    if (part.variable) local.insert(*part.variable);
}

// A cut yields plain parts, which carry no shortest-path kind, selector limit or path variable, so
// a part with one of these stays whole. So does a part without hops, or one whose first node is
// already bound.
bool keep_whole(const PatternPart& part, const NameSet& local) {
    return part.shortest_path.tag != ShortestPathKindTag::None || part.path_selector_limit || part.variable ||
           part.element.chain.empty() || local.empty() ||
           (part.element.node.variable && local.contains(*part.element.node.variable));
}

}  // namespace

std::vector<PatternPart> split_pattern_parts(const std::vector<PatternPart>& parts, const NameSet& bound) {
    NameSet local = bound;
    std::vector<PatternPart> out;
    for (const PatternPart& part : parts) {
        const auto& chain = part.element.chain;
        // The chain length stands for "no cut"; a smaller q is the hop whose end node is bound.
        std::size_t q = chain.size();
        if (!keep_whole(part, local)) {
            for (std::size_t i = 0; i < chain.size(); ++i) {
                if (chain[i].node.variable && local.contains(*chain[i].node.variable)) {
                    q = i;
                    break;
                }
            }
        }
        if (q == chain.size()) {
            out.push_back(part);
            add_part_variables(out.back(), local);
            continue;
        }
        // Part A: from hop q's node back to the first node.
        PatternPart a = plain_part(chain[q].node);
        for (std::size_t i = 0; i <= q; ++i) {
            const PatternChain& src = chain[q - i];
            // For (x)-[r1]->(y)-[r2]->(z) with z bound, q is 1 and the hops become <-[r2]-(y),
            // then <-[r1]-(x).
            PatternChain hop{src.rel, i == q ? part.element.node : chain[q - i - 1].node};
            hop.rel.direction = reversed(hop.rel.direction);
            a.element.chain.push_back(std::move(hop));
        }
        out.push_back(std::move(a));
        // The part has been moved into out, so its names are read from there.
        add_part_variables(out.back(), local);
        // Part B: the rest of the path after hop q.
        if (q + 1 < chain.size()) {
            PatternPart b = plain_part(chain[q].node);
            for (std::size_t i = q + 1; i < chain.size(); ++i) b.element.chain.push_back(chain[i]);
            out.push_back(std::move(b));
            add_part_variables(out.back(), local);
        }
    }
    return out;
}

}  // namespace pelmanor
