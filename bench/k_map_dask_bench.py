#!/usr/bin/python3
"""Cells per second of orvel.xarray.k_map through a Dask cluster of two worker processes, against
orvel-cli map --jobs 2, on the same 2048 x 2048 map. Target: the cluster within 1.5x of the CLI.

Run by hand from the repository after a build, on an otherwise quiet machine:

    PYTHONPATH=build/python /usr/bin/python3 bench/k_map_dask_bench.py [--repeat 3]

The five layers are made like the global 250 m soil grids (Int16 GeoTIFF, 512 x 512 tiles,
DEFLATE, g/kg, dg/kg and cm3/dm3, nodata -32768; the fields of bench/map_bench.cpp) in
$TMPDIR/orvel-k-map-dask-bench, once. Timed, best of --repeat:

- orvel-cli map --jobs 2: reads the layers, writes K.tif (three Float32 bands) and QA.tif.
- cluster, computed: the workers read the layers (rioxarray, chunks of 512 x 512, lock=False)
  and compute K and QA, which stay on the workers (persist): the map without its output.
- cluster, written: the same, then written as GeoTIFF by the workers (rioxarray to_raster,
  windowed=True, one lock across the cluster), K as Float32 as orvel-cli writes it. The map is
  persisted before it is written: each to_raster computes the graph of its own variable, so K
  and QA written straight from the lazy map would compute it twice.

It prints the cells per second of each, the ratios, and the load average before and after.
"""

import argparse
import os
import pathlib
import subprocess
import tempfile
import time

import numpy as np
import rasterio
import rioxarray
import xarray as xr
from dask.distributed import Client, LocalCluster, Lock, wait
from rasterio.transform import from_origin

import orvel
import orvel.xarray

SIDE = 2048
LAYERS = ("sand", "silt", "clay", "soc", "cfvo")
REPOSITORY = pathlib.Path(__file__).resolve().parents[1]


def noise(x, y, layer, amplitude):
    """Noise of a few units that differs from cell to cell, the same at every run."""
    h = (x.astype(np.uint32) * np.uint32(73856093)) ^ (y.astype(np.uint32) * np.uint32(19349663))
    h ^= np.uint32(layer) * np.uint32(83492791)
    h ^= h >> np.uint32(13)
    h *= np.uint32(0x5BD1E995)
    h ^= h >> np.uint32(15)
    return amplitude * ((h % 2001) / 1000.0 - 1)


def write_layers(folder):
    if (folder / "cfvo.tif").exists():
        return
    folder.mkdir(parents=True, exist_ok=True)
    y, x = np.mgrid[0:SIDE, 0:SIDE]
    sand = np.round(380 + 220 * np.sin(x / 173.0) * np.cos(y / 211.0) + noise(x, y, 0, 20))
    clay = np.round(240 + 110 * np.cos(x / 131.0 + 1) * np.sin(y / 157.0) + noise(x, y, 1, 15))
    layers = {
        "sand": sand,
        "silt": np.round(1000 - sand - clay + noise(x, y, 2, 10)),
        "clay": clay,
        "soc": np.round(130 + 90 * np.sin((x + y) / 190.0) + noise(x, y, 3, 10)),
        "cfvo": np.maximum(
            0, np.round(70 + 110 * np.sin(x / 97.0) * np.sin(y / 89.0) + noise(x, y, 4, 10))
        ),
    }
    lake = (x - 1500) ** 2 + (y - 600) ** 2 < 150**2
    profile = dict(driver="GTiff", width=SIDE, height=SIDE, count=1, dtype="int16",
                   nodata=-32768, crs="EPSG:3857", tiled=True, blockxsize=512, blockysize=512,
                   compress="deflate", transform=from_origin(-1000000, 6000000, 250, 250))
    for name, values in layers.items():
        with rasterio.open(folder / f"{name}.tif", "w", **profile) as raster:
            raster.write(np.where(lake, -32768, values).astype("int16"), 1)


def best_of(repeat, run):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def load():
    return os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=REPOSITORY / "build" / "cli" / "orvel-cli")
    parser.add_argument("--tables", default=REPOSITORY / "data")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    folder = pathlib.Path(tempfile.gettempdir()) / "orvel-k-map-dask-bench"
    write_layers(folder)
    cells = SIDE * SIDE
    print(f"load average before: {load()}")

    layers = [f"--{name}={folder / name}.tif" for name in LAYERS]
    cli = [str(args.cli), "map", *layers, "--climate=cool", f"--tables={args.tables}",
           f"--out={folder / 'K-cli.tif'}", f"--qa={folder / 'QA-cli.tif'}", "--jobs=2"]
    cli_time = best_of(args.repeat, lambda: subprocess.run(cli, check=True,
                                                           stderr=subprocess.DEVNULL))

    tables = orvel.NodeTables(args.tables)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:

        def k_map():
            ds = xr.Dataset({
                name: rioxarray.open_rasterio(folder / f"{name}.tif", lock=False,
                                              chunks={"x": 512, "y": 512})
                for name in LAYERS
            })
            return orvel.xarray.k_map(ds, tables, climate="cool")

        def computed():
            result = k_map().persist()
            wait(result)
            return result

        def written():
            # Each to_raster computes its own variable's graph: without persisting, writing K
            # and QA would compute the map twice.
            result = computed()
            lock = Lock("orvel-k-map-dask-bench", client=client)
            k = result.K.astype("float32").rio.write_nodata(np.nan)
            k.rio.to_raster(folder / "K-dask.tif", windowed=True, lock=lock, tiled=True,
                            compress="deflate", predictor=3)
            result.qa.rio.to_raster(folder / "QA-dask.tif", windowed=True, lock=lock,
                                    tiled=True, compress="deflate")

        computed()  # the workers import orvel and read the tables once
        computed_time = best_of(args.repeat, computed)
        written_time = best_of(args.repeat, written)
        check = computed()
        with rasterio.open(folder / "QA-cli.tif") as raster:
            same_qa = (raster.read(1) == check.qa.values).all()

    print(f"load average after: {load()}")
    print(f"orvel-cli map --jobs 2:        {cli_time:7.2f} s  {cells / cli_time:12,.0f} cells/s")
    for name, seconds in (("computed", computed_time), ("written", written_time)):
        print(f"k_map on 2 workers, {name:9} {seconds:7.2f} s  {cells / seconds:12,.0f} cells/s"
              f"  {seconds / cli_time:.2f}x the CLI's time")
    print(f"QA of the cluster's map equals the CLI's: {same_qa}")


if __name__ == "__main__":
    main()
