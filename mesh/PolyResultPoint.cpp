/*
 * Holds the values of a point query, each behind its own entry in flags_: a setter stores the
 * value and raises its flag, and a getter copies the value out and returns 1 only while that flag
 * is up. Distance and squared distance stand in for each other, since a getter whose own flag is
 * down derives its value from the other.
 */
#include "mesh/PolyResultPoint.h"

#include <cmath>

namespace Vornmesh {

PolyResultPoint::PolyResultPoint() { reset(); }

int PolyResultPoint::getStatus() { return status_; }

void PolyResultPoint::setStatus(int status) { status_ = status; }

int PolyResultPoint::reset() {
    // R, the signed distance, the hit type, the kind and the ids keep their
    // values; their cleared flags hide them.
    status_ = -12;
    P_ = Point3{};
    Q_ = Point3{};
    distance_ = 0.0;
    squaredDistance_ = 0.0;
    for (int& f : flags_) f = 0;
    return 0;
}

int PolyResultPoint::getPointP(Point3* out) {
    if (!flags_[kFlagP] || !out) return 0;
    *out = P_;
    return 1;
}

int PolyResultPoint::getTopology(int* type, int capacity, int* ids) {
    if (!flags_[kFlagTopology]) return 0;
    if (type) *type = hitType_;
    // The type is written before this range check, so a caller can read it even when 0 is
    // returned.
    if (hitType_ < 0 || hitType_ > 3) return 0;
    // Types 1 and 3 carry two ids and the rest one; capacity 1 on an edge copies only the first id
    // yet still returns 1.
    const int n = (hitType_ == 1 || hitType_ == 3) ? 2 : 1;
    const int copied = capacity < n ? capacity : n;
    for (int i = 0; i < copied && ids; ++i) ids[i] = ids_[i];
    return 1;
}

int PolyResultPoint::getDistance(double* out) {
    if (flags_[kFlagDistance]) {
        if (out) *out = distance_;
        return 1;
    }
    if (flags_[kFlagSquared]) {
        // A squared value of 9 yields 3, cached with its flag so later calls skip the root.
        distance_ = std::sqrt(squaredDistance_);
        flags_[kFlagDistance] = 1;
        if (out) *out = distance_;
        return 1;
    }
    return 0;
}

int PolyResultPoint::getSignedDistance(double* out) {
    if (!flags_[kFlagSigned]) return 0;
    if (out) *out = signedDistance_;
    return 1;
}

int PolyResultPoint::getSquaredDistance(double* out) {
    if (flags_[kFlagDistance]) {
        // Checked before the squared flag, so a set distance wins and is squared again on every
        // call.
        squaredDistance_ = distance_ * distance_;
        flags_[kFlagSquared] = 1;
        if (out) *out = squaredDistance_;
        return 1;
    }
    if (flags_[kFlagSquared]) {
        if (out) *out = squaredDistance_;
        return 1;
    }
    return 0;
}

int PolyResultPoint::getPointQ(Point3* out) {
    if (!flags_[kFlagQ] || !out) return 0;
    *out = Q_;
    return 1;
}

int PolyResultPoint::getPointR(Point3* out) {
    if (!flags_[kFlagR] || !out) return 0;
    *out = R_;
    return 1;
}

int PolyResultPoint::getKind() { return kind_; }

void PolyResultPoint::setPointP(const Point3& p) {
    P_ = p;
    flags_[kFlagP] = 1;
}

int PolyResultPoint::setTopology(int type, int count, const int* ids) {
    hitType_ = type;
    // Count 4 copies two ids and returns 2; a negative count copies none but still raises the
    // topology flag.
    const int copied = count < 0 ? 0 : (count < 2 ? count : 2);
    for (int i = 0; i < copied; ++i) ids_[i] = ids[i];
    flags_[kFlagTopology] = 1;
    return copied;
}

void PolyResultPoint::setDistance(double d) {
    distance_ = std::fabs(d);
    flags_[kFlagDistance] = 1;
}

void PolyResultPoint::setSquaredDistance(double d2) {
    squaredDistance_ = d2;
    flags_[kFlagSquared] = 1;
}

int PolyResultPoint::setSignedDistance(double d) {
    signedDistance_ = d;
    // The magnitude also fills the plain distance, so getDistance works after this call alone.
    distance_ = std::fabs(d);
    flags_[kFlagSigned] = 1;
    flags_[kFlagDistance] = 1;
    return 1;
}

void PolyResultPoint::setPointQ(const Point3& p) {
    Q_ = p;
    flags_[kFlagQ] = 1;
}

void PolyResultPoint::setPointR(const Point3& p) {
    R_ = p;
    flags_[kFlagR] = 1;
}

void PolyResultPoint::setKind(int kind) { kind_ = kind; }

}  // namespace Vornmesh
