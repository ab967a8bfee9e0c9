#pragma once

#include <cstdint>
#include <vector>

namespace vesk::app {

// The 32-bit integer finaliser the mark uses for visual randomness only.
constexpr std::uint32_t markHashMix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The order in which the bird's cells fill when the mark leaves idle: a
// breadth-first spread from up to ten seeds, blurred per cell and squeezed
// into 0...0.84 of the fill. The schedule depends only on the seed.
class PuzzlePropagationEngine {
public:
    // Throws MarkConstructionError unless the grid is positive, the cell
    // count matches and at least one cell is occupied.
    PuzzlePropagationEngine(int columns, int rows, const std::vector<bool>& occupiedCells);

    void prepare(std::uint32_t activationSeed);

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int nodeCount() const { return static_cast<int>(m_cellAtNode.size()); }
    const std::vector<int>& nodeAtCell() const { return m_nodeAtCell; }
    const std::vector<int>& cellAtNode() const { return m_cellAtNode; }
    const std::vector<std::vector<int>>& neighbours() const { return m_neighbours; }
    const std::vector<int>& nearestNodeAtCell() const { return m_nearestNodeAtCell; }
    const std::vector<double>& igniteAt() const { return m_igniteAt; }
    const std::vector<int>& distance() const { return m_distance; }
    const std::vector<int>& seeds() const { return m_seeds; }
    bool hasPrepared() const { return m_hasPrepared; }
    std::uint32_t preparedActivationSeed() const { return m_preparedActivationSeed; }
    // How many schedules were built: a repeated seed builds none.
    int buildCount() const { return m_buildCount; }

private:
    void buildSchedule(std::uint32_t seed);
    void selectSeeds(std::uint32_t seed);
    static std::vector<std::vector<int>> buildNeighbours(int columns, int rows, const std::vector<int>& nodeAtCell,
                                                         const std::vector<int>& cellAtNode);
    static std::vector<int> buildNearestNodeMap(int columns, const std::vector<int>& nodeAtCell,
                                                const std::vector<int>& cellAtNode);

    int m_columns = 0;
    int m_rows = 0;
    std::vector<int> m_nodeAtCell;
    std::vector<int> m_cellAtNode;
    std::vector<std::vector<int>> m_neighbours;
    std::vector<int> m_nearestNodeAtCell;
    std::vector<double> m_igniteAt;
    std::vector<int> m_distance;
    std::vector<int> m_queue;
    std::vector<int> m_seeds;
    std::vector<double> m_rawSchedule;
    bool m_hasPrepared = false;
    std::uint32_t m_preparedActivationSeed = 0;
    int m_buildCount = 0;
};

} // namespace vesk::app
