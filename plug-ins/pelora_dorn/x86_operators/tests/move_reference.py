# Data-movement references by numpy. The test appends one line per case that calls one of these
# on its inputs (flat float64 arrays) and appends the result to `outputs`. Dims are W first.


def nchw(a, dims):
    return a.reshape(dims[3], dims[2], dims[1], dims[0])


def concat(arrays, dims, axis):
    return np.concatenate([nchw(a, d) for a, d in zip(arrays, dims)], axis=3 - axis)


def split(a, dims, axis_outer, points, tops):
    parts = np.split(nchw(a, dims), points if points else tops, axis=axis_outer)
    return np.concatenate([p.ravel() for p in parts])


def crop(a, dims, ch, cw):
    oh, ow = (dims[1] - ch) // 2, (dims[0] - cw) // 2
    return nchw(a, dims)[:, :, oh:oh + ch, ow:ow + cw]


def permute(a, dims, order):
    # output dim j (W first) is input dim order[j]: numpy axis 3 - j takes axis 3 - order[j]
    return np.transpose(nchw(a, dims), [3 - order[3 - i] for i in range(4)])


def exchange(a, dims):
    return a.reshape(-1, dims[0]).T


def transpose(a, rows, cols):
    return a.reshape(rows, cols).T


def reverse(ind, data, streams, steps, features):
    ind = ind.reshape(steps, streams)
    x = data.reshape(steps, streams, features)
    out = np.full_like(x, -7.0)
    for s in range(streams):
        t = 0
        while t < steps and ind[t, s] != 0:
            e = t + 1
            while e < steps and ind[e, s] == 1:
                e += 1
            out[t:e, s] = x[t:e, s][::-1]
            t = e
    return out


def csrmv(rows, cols, trans, alpha, row_ptr, col_idx, vals, x, beta, y):
    a = np.zeros((rows, cols))
    for i in range(rows):
        for k in range(int(row_ptr[i]), int(row_ptr[i + 1])):
            a[i, int(col_idx[k])] += vals[k]
    return alpha * ((a.T if trans else a) @ x) + beta * y
