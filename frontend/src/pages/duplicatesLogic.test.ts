import { describe, expect, it } from 'vitest';
import { allSelected, toggleCategory } from '../logic/cleanerLogic';
import {
  copyPaths,
  filesToDelete,
  folderToAdd,
  nextProgress,
  type CommonFolder,
  type DuplicateGroup,
  type ScanDuplicatesResult,
} from './duplicatesLogic';

const COMMON: CommonFolder[] = ['Desktop', 'Documents', 'Downloads', 'Pictures', 'Videos', 'Music'].map((name) => ({
  name,
  path: `/home/me/${name}`,
  icon: '',
}));

function group(paths: string[], size = 5): DuplicateGroup {
  return {
    key: 'k',
    count: paths.length,
    files: paths.map((path) => ({ path, name: path, size, sizeFormatted: `${size}.00 Bytes`, hash: null })),
    totalSize: size * paths.length,
    totalSizeFormatted: '',
  };
}

function result(groups: DuplicateGroup[]): ScanDuplicatesResult {
  return { success: true, duplicateGroups: groups, totalFiles: 0, totalDuplicates: 0, wastedSpaceFormatted: '0 Bytes' };
}

describe('Add Folder', () => {
  it('six clicks add the six folders in order; a seventh adds nothing', () => {
    let folders: string[] = [];
    for (let click = 0; click < 7; click++) {
      const next = folderToAdd(folders, COMMON);
      if (next) folders = [...folders, next];
    }
    expect(folders).toEqual(COMMON.map((f) => f.path));
  });

  it('proposes the entry at (folders listed) modulo (common folders)', () => {
    const all = COMMON.map((f) => f.path);
    const withoutDocuments = all.filter((p) => !p.endsWith('Documents'));
    expect(folderToAdd(withoutDocuments, COMMON)).toBeNull(); // position 5: Music, listed
    expect(folderToAdd(['/home/me/Desktop'], COMMON)).toBe('/home/me/Documents');
    expect(folderToAdd(['/home/me/Music'], COMMON)).toBe('/home/me/Documents');
    expect(folderToAdd(['/x', '/y'], COMMON)).toBe('/home/me/Downloads');
    expect(folderToAdd([], [])).toBeNull();
  });
});

describe('selection', () => {
  it('Select Duplicates covers every file but the first, and clears them when all are selected', () => {
    const g = group(['/a', '/b', '/c']);
    const copies = copyPaths(g);
    expect(copies).toEqual(['/b', '/c']);
    const picked = toggleCategory(['/x', '/c'], copies);
    expect(picked).toEqual(['/x', '/c', '/b']);
    expect(allSelected(picked, copies)).toBe(true);
    expect(toggleCategory(picked, copies)).toEqual(['/x']);
  });

  it('sends each selected path with the size of its first entry, and no size for an unknown path', () => {
    const scan = result([group(['/a', '/b'], 7), group(['/c', '/b'], 9)]);
    expect(filesToDelete(scan, ['/b', '/zzz', '/c'])).toEqual([{ path: '/b', size: 7 }, { path: '/zzz' }, { path: '/c', size: 9 }]);
  });
});

describe('progress', () => {
  it('climbs by 8 to 90 in 12 ticks and stays there', () => {
    const seen: number[] = [];
    let p = 0;
    for (let tick = 0; tick < 14; tick++) {
      p = nextProgress(p);
      seen.push(p);
    }
    expect(seen).toEqual([8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 90, 90, 90]);
  });
});
