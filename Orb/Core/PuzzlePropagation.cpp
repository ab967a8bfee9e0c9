#include "Orb/Core/PuzzlePropagation.h"

#include "Orb/Core/MarkErrors.h"

#include <algorithm>
#include <limits>

namespace vesk::app {

PuzzlePropagationEngine::PuzzlePropagationEngine(int columns, int rows, const std::vector<bool>& occupiedCells)
    : m_columns(columns), m_rows(rows) {
    using Kind = MarkConstructionError::Kind;
    if (columns <= 0 || rows <= 0) throw MarkConstructionError(Kind::propagation, "the fill grid is empty");
    const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    if (occupiedCells.size() != cells)
        throw MarkConstructionError(Kind::propagation, "the occupied cells do not match the fill grid");
    m_nodeAtCell.assign(cells, -1);
    for (std::size_t cell = 0; cell < cells; ++cell) {
        if (!occupiedCells[cell]) continue;
        m_nodeAtCell[cell] = static_cast<int>(m_cellAtNode.size());
        m_cellAtNode.push_back(static_cast<int>(cell));
    }
    if (m_cellAtNode.empty()) throw MarkConstructionError(Kind::propagation, "the fill grid has no occupied cell");
    m_neighbours = buildNeighbours(columns, rows, m_nodeAtCell, m_cellAtNode);
    m_nearestNodeAtCell = buildNearestNodeMap(columns, m_nodeAtCell, m_cellAtNode);
    const std::size_t nodes = m_cellAtNode.size();
    m_igniteAt.assign(nodes, 0.0);
    m_distance.assign(nodes, -1);
    m_queue.assign(nodes, 0);
    m_seeds.assign(std::min<std::size_t>(nodes, 10), 0);
    m_rawSchedule.assign(nodes, 0.0);
}

std::vector<std::vector<int>> PuzzlePropagationEngine::buildNeighbours(int columns, int rows,
                                                                       const std::vector<int>& nodeAtCell,
                                                                       const std::vector<int>& cellAtNode) {
    std::vector<std::vector<int>> out(cellAtNode.size());
    for (std::size_t node = 0; node < cellAtNode.size(); ++node) {
        const int x = cellAtNode[node] % columns;
        const int y = cellAtNode[node] / columns;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= columns || ny >= rows) continue;
                const int other = nodeAtCell[ny * columns + nx];
                if (other != -1) out[node].push_back(other);
            }
        }
    }
    return out;
}

std::vector<int> PuzzlePropagationEngine::buildNearestNodeMap(int columns, const std::vector<int>& nodeAtCell,
                                                              const std::vector<int>& cellAtNode) {
    std::vector<int> out(nodeAtCell.size(), 0);
    for (std::size_t cell = 0; cell < nodeAtCell.size(); ++cell) {
        if (nodeAtCell[cell] != -1) {
            out[cell] = nodeAtCell[cell];
            continue;
        }
        const int x = static_cast<int>(cell) % columns;
        const int y = static_cast<int>(cell) / columns;
        int best = 0;
        int bestDistance = std::numeric_limits<int>::max();
        for (std::size_t node = 0; node < cellAtNode.size(); ++node) {
            const int dx = cellAtNode[node] % columns - x;
            const int dy = cellAtNode[node] / columns - y;
            const int d = dx * dx + dy * dy;
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(node);
            }
        }
        out[cell] = best;
    }
    return out;
}

void PuzzlePropagationEngine::prepare(std::uint32_t activationSeed) {
    if (m_hasPrepared && activationSeed == m_preparedActivationSeed) return;
    const std::uint32_t seed =
        activationSeed == 0x9E3779B9u ? 0x6D2B79F5u : markHashMix(activationSeed ^ 0x9E3779B9u);
    buildSchedule(seed);
    m_hasPrepared = true;
    m_preparedActivationSeed = activationSeed;
}

void PuzzlePropagationEngine::selectSeeds(std::uint32_t seed) {
    const auto nodes = static_cast<std::uint32_t>(m_cellAtNode.size());
    const std::size_t slots = m_seeds.size();
    std::uint32_t state = seed == 0 ? 0x6D2B79F5u : markHashMix(seed);
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    m_seeds[0] = static_cast<int>(state % nodes);

    for (std::size_t i = 1; i < slots; ++i) {
        int bestNode = 0;
        double bestScore = -1.0;
        for (std::uint32_t j = 0; j < nodes; ++j) {
            const auto chosen = m_seeds.begin() + static_cast<std::ptrdiff_t>(i);
            if (std::find(m_seeds.begin(), chosen, static_cast<int>(j)) != chosen) continue;
            const int cell = m_cellAtNode[j];
            const int x = cell % m_columns;
            const int y = cell / m_columns;
            int nearest = std::numeric_limits<int>::max();
            for (std::size_t s = 0; s < i; ++s) {
                const int seedCell = m_cellAtNode[static_cast<std::size_t>(m_seeds[s])];
                const int dx = seedCell % m_columns - x;
                const int dy = seedCell / m_columns - y;
                nearest = std::min(nearest, dx * dx + dy * dy);
            }
            const std::uint32_t salted = static_cast<std::uint32_t>(cell) * 0x27D4EB2Du;
            double jitter = 0x79F5 / 65535.0;
            if (seed != salted) {
                const std::uint32_t h = markHashMix(seed ^ salted);
                jitter = static_cast<double>((h & 0xFFFFu) ^ (h >> 16)) / 65535.0;
            }
            const double score = nearest + 1.35 * jitter;
            if (score > bestScore) {
                bestScore = score;
                bestNode = static_cast<int>(j);
            }
        }
        m_seeds[i] = bestNode;
    }
}

void PuzzlePropagationEngine::buildSchedule(std::uint32_t seed) {
    ++m_buildCount;
    selectSeeds(seed);
    std::fill(m_distance.begin(), m_distance.end(), -1);
    const std::size_t nodes = m_cellAtNode.size();
    std::size_t tail = 0;
    std::size_t head = 0;
    auto search = [&] {
        while (head < tail) {
            const int node = m_queue[head];
            for (int next : m_neighbours[static_cast<std::size_t>(node)]) {
                if (m_distance[static_cast<std::size_t>(next)] != -1) continue;
                m_distance[static_cast<std::size_t>(next)] = m_distance[static_cast<std::size_t>(node)] + 1;
                m_queue[tail++] = next;
            }
            ++head;
        }
    };
    for (int s : m_seeds) {
        if (m_distance[static_cast<std::size_t>(s)] != -1) continue;
        m_distance[static_cast<std::size_t>(s)] = 0;
        m_queue[tail++] = s;
    }
    search();
    // An island no seed reaches starts from its lowest node.
    for (std::size_t j = 0; j < nodes; ++j) {
        if (m_distance[j] != -1) continue;
        m_distance[j] = 0;
        m_queue[tail++] = static_cast<int>(j);
        search();
    }

    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < nodes; ++k) {
        const std::uint32_t salted = static_cast<std::uint32_t>(m_cellAtNode[k]) * 0x045D9F3Bu;
        std::uint32_t bits = 0x2B79F5u;
        if (seed != salted) {
            const std::uint32_t h = markHashMix(seed ^ salted);
            bits = (h >> 16) ^ (h & 0xFFFFFFu);
        }
        const double jitter = static_cast<double>(bits) / 16777215.0;
        m_rawSchedule[k] = m_distance[k] + jitter * (m_distance[k] == 0 ? 0.16 : 0.68);
        minimum = std::min(minimum, m_rawSchedule[k]);
        maximum = std::max(maximum, m_rawSchedule[k]);
    }
    const double span = std::max(maximum - minimum, 0.0001);
    for (std::size_t k = 0; k < nodes; ++k) m_igniteAt[k] = (m_rawSchedule[k] - minimum) / span * 0.84;
}

} // namespace vesk::app
