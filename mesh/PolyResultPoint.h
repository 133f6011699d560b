// Result record of a point query: the point found, its distance and what it
// hit (-1 none, 0 vertex, 1 edge, 2 face) with the ids of the hit.
//
// Every value has a set-flag; getters return 1 when they delivered a value
// and 0 when it was never set. The status reads -12 until a query sets it.
#pragma once

#include "mesh/Point3.h"

namespace Vornmesh {

class ResultI {};

class ResultPointI : public ResultI {
public:
    virtual int getStatus() = 0;
    virtual void setStatus(int status) = 0;
    virtual int reset() = 0;
    virtual int getPointP(Point3* out) = 0;
    virtual int getTopology(int* type, int capacity, int* ids) = 0;
    virtual int getDistance(double* out) = 0;
    virtual int getSignedDistance(double* out) = 0;
    virtual int getSquaredDistance(double* out) = 0;
    virtual int getPointQ(Point3* out) = 0;
    virtual int getPointR(Point3* out) = 0;
    virtual int getKind() = 0;
    virtual void setPointP(const Point3& p) = 0;
    virtual int setTopology(int type, int count, const int* ids) = 0;
    virtual void setDistance(double d) = 0;
    virtual void setSquaredDistance(double d2) = 0;
    virtual int setSignedDistance(double d) = 0;
    virtual void setPointQ(const Point3& p) = 0;
    virtual void setPointR(const Point3& p) = 0;
    virtual void setKind(int kind) = 0;

protected:
    ~ResultPointI() = default;
};

class PolyResultPoint : private ResultPointI {
public:
    PolyResultPoint();

    int getStatus() override;
    void setStatus(int status) override;
    int reset() override;
    int getPointP(Point3* out) override;
    int getTopology(int* type, int capacity, int* ids) override;
    int getDistance(double* out) override;
    int getSignedDistance(double* out) override;
    int getSquaredDistance(double* out) override;
    int getPointQ(Point3* out) override;
    int getPointR(Point3* out) override;
    int getKind() override;
    void setPointP(const Point3& p) override;
    int setTopology(int type, int count, const int* ids) override;
    void setDistance(double d) override;
    void setSquaredDistance(double d2) override;
    int setSignedDistance(double d) override;
    void setPointQ(const Point3& p) override;
    void setPointR(const Point3& p) override;
    void setKind(int kind) override;

private:
    enum Flag { kFlagP, kFlagTopology, kFlagDistance, kFlagSquared, kFlagQ, kFlagR, kFlagSigned, kFlagCount };

    int status_ = -12;
    Point3 P_, Q_, R_;
    double distance_ = 0.0;
    double signedDistance_ = 0.0;
    double squaredDistance_ = 0.0;
    int hitType_ = -1;
    int kind_ = 0;
    int ids_[2] = {0, 0};
    int flags_[kFlagCount] = {0, 0, 0, 0, 0, 0, 0};
};

}  // namespace Vornmesh
