// Face kd-tree that a PolySoup caches for nearest-point queries.
#pragma once

namespace Vornmesh {

class KdTreeFace {
public:
    virtual ~KdTreeFace() = default;
};

}  // namespace Vornmesh
